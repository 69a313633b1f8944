#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "codec/rle.h"
#include "library/add_workers.h"
#include "library/commands.h"
#include "library/format_files.h"
#include "library/library.h"
#include "library/names.h"
#include "library/picture_data.h"
#include "library/remap_report.h"

namespace torvex::library {

using dos::CheckIo;

namespace {

// A picture's place in the file is a signed 32-bit `Start`: a picture appended at or beyond 2 GiB
// (a padded or damaged library) could not be found again, so it is not stored. A replacement
// never meets this: its removal compacts the library to the index and at most 1024 pictures of
// 64 KB.
constexpr std::int64_t kLastStart = std::numeric_limits<std::int32_t>::max();

// Ends the "Adding NAME" line of a file the library cannot take, and says why on standard error.
void RefuseFile(LibraryState& library, std::string_view file_name, std::string_view why) {
  library.console.WriteLine(": " + std::string(why) + "; not stored.");
  library.store.Notice(file_name, std::string(why) + "; not added");
}

std::string TooFarLine(std::int64_t start) {
  return "the picture would start at byte " + std::to_string(start) +
         " of the library, past the 2147483647 its index can point at";
}

// How to get a file that ADD reads, for the reports of files it refuses.
constexpr std::string_view kHowToConvert =
    "; write it as a BMP with a 40-byte header, as ImageMagick's \"convert IN BMP3:OUT.BMP\" "
    "does, or add it with \"qarres import\"";

// A picture larger than a library takes; the same words whichever limit refused it.
std::string TooLargeLine(std::int64_t bytes) {
  return "its picture takes " + std::to_string(bytes) +
         " bytes as a library stores it (rows padded to 4 bytes), more than the " +
         std::to_string(kMaxPictureBytes) + " a picture may take; make it smaller";
}

// Why the BMP reader refused `file`, in words for the person.
std::string RefusalLine(dos::FileServices& files, const std::string& file,
                        const bmp::Refusal& refusal) {
  using Reason = bmp::RefusalReason;
  const std::string convert(kHowToConvert);
  switch (refusal.reason) {
    case Reason::kCannotOpen: {
      dos::SearchRec entry;
      if (files.FindFirst(file, dos::kAnyEntry, entry) == dos::DosError::kNone &&
          (entry.attributes & dos::kDirectory) != 0) {
        return "is a directory; ADD takes BMP files, so name those it holds with a wildcard, as "
               "in ADD 'DIR/*.BMP'";
      }
      dos::DosFile in;
      const dos::DosError opened = files.Open(file, in);
      if (opened == dos::DosError::kNone) static_cast<void>(in.Close());
      if (opened == dos::DosError::kAccessDenied) {
        return "cannot be opened: access denied; ADD opens its files for reading and writing, as "
               "DOS does, so a read-only file is refused (chmod u+w makes it writable)";
      }
      return "cannot be opened: " + std::string(dos::DescribeError(opened));
    }
    case Reason::kFileTooLarge:
      return "is " + std::to_string(refusal.value) + " bytes long; files over " +
             std::to_string(refusal.limit) + " bytes are not read";
    case Reason::kPngSignature: return "is a PNG file, not a BMP" + convert;
    case Reason::kGifSignature: return "is a GIF file, not a BMP" + convert;
    case Reason::kJpegSignature: return "is a JPEG file, not a BMP" + convert;
    case Reason::kNoBmpSignature: return "is not a BMP file: it does not begin with \"BM\"";
    case Reason::kFileHeaderCut:
    case Reason::kInfoHeaderCut: return "ends inside its BMP header";
    case Reason::kPixelOffset:
      return "places its pixels at byte " + std::to_string(refusal.value) + ", outside the file";
    case Reason::kHeaderVersion:
      if (refusal.value == 108 || refusal.value == 124) {
        return "has a version " + std::string(refusal.value == 108 ? "4" : "5") + " BMP header (" +
               std::to_string(refusal.value) +
               " bytes); ADD reads only the 40-byte Windows and 12-byte OS/2 headers" + convert;
      }
      return "has a BMP header of " + std::to_string(refusal.value) +
             " bytes, which ADD does not read" + convert;
    case Reason::kBitFields:
      return "stores its pixels as bit fields (compression 3), which ADD does not read" + convert;
    case Reason::kCompression:
      return "uses compression " + std::to_string(refusal.value) + ", which ADD does not read" +
             convert;
    case Reason::kWidth:
      return "is " + std::to_string(refusal.value) + " pixels wide; a picture is 0 to 65535";
    case Reason::kHeight:
      return "is " + std::to_string(refusal.value) + " rows high; a picture has 0 to 65535";
    case Reason::kTooLarge: return TooLargeLine(refusal.value);
    case Reason::kPixelFormat:
      if (refusal.value == 16) return "has 16-bit pixels, which ADD does not read" + convert;
      return "has " + std::to_string(refusal.value) +
             " bits per pixel, which ADD does not read with its compression" + convert;
    case Reason::kTopDownRunLength:
      return "is run-length encoded with its rows top row first, which BMP files may not be";
    case Reason::kRowsBeyondData:
      return "holds " + std::to_string(refusal.limit) +
             " bytes of pixel data where its rows need " + std::to_string(refusal.value);
    case Reason::kNone: break;
  }
  return "cannot be read";
}

// The end of the line of a stored picture.
std::string LengthsLine(const IndexEntry& added) {
  return " (Compressed Length = " + std::to_string(added.Clen) +
         "; Real Length = " + std::to_string(added.Rlen) + ")";
}

// The files of a search in the order ADD takes them, each with the entry that its upper-cased name
// leads to, as a lookup of the name finds it: the entry spelt so, else the first in name order of
// those that equal it without regard to case (all of which the search found too).
std::vector<ListedFile> ListedFiles(const std::string& prefix, const dos::SearchRec& rec) {
  std::vector<const dos::SearchRec*> order{&rec};
  for (auto entry = rec.pending.rbegin(); entry != rec.pending.rend(); ++entry) {
    order.push_back(&*entry);
  }
  std::unordered_map<std::string, std::vector<const std::string*>> spellings;
  for (const dos::SearchRec* entry : order) {
    spellings[UpperCase(entry->name)].push_back(&entry->name);
  }
  std::vector<ListedFile> files;
  files.reserve(order.size());
  for (const dos::SearchRec* entry : order) {
    const std::string upper = UpperCase(entry->name);
    const std::vector<const std::string*>& same = spellings[upper];
    auto chosen = std::find_if(same.begin(), same.end(),
                               [&](const std::string* name) { return *name == upper; });
    if (chosen == same.end()) {
      chosen = std::min_element(same.begin(), same.end(),
                                [](const auto* a, const auto* b) { return *a < *b; });
    }
    files.push_back({UpperCase(prefix) + upper, **chosen});
  }
  return files;
}

}  // namespace

namespace {

// Stores a picture as StorePicture does, with its pixels packed beforehand when `packed` is given.
// `begin_line`, when given, prints the start of the file's line that is still held back: it is
// called once, before the first thing printed, and for a replacement only once the old picture is
// gone.
StoreOutcome StoreLoaded(LibraryState& library, std::string_view name, bool replacing,
                         const bmp::Picture& picture, std::string_view source,
                         const PackedPicture* packed, const std::function<void()>& begin_line);

// AddPicture, taking what a worker thread prepared of the file when that may stand for reading it
// now: the file is the one the worker read, unchanged since, and none of the operations that the
// read would make here is to fail or be interrupted. Otherwise the file is read here, and whatever
// stops that read stops it at the same operation as ever.
bool AddPreparedPicture(LibraryState& library, const bmp::GamePalette& palette,
                        std::string_view file_name, std::optional<PreparedFile> prepared) {
  if (file_name.empty()) return false;
  dos::Console& out = library.console;
  const std::string file = UpperCase(file_name);
  // A worker's read is taken when the file is still the one it read, which a look at the file
  // tells; that look also answers whether the name is there, with no second lookup of it.
  const bool current = prepared && prepared->file == file && !library.files.interrupted() &&
                       prepared->StillCurrent();
  bool found = false;
  if (current) {
    CheckIo(library.files.SearchFindsSeen(found));
  } else {
    found = SearchFinds(library.files, file);
  }
  if (!found) {
    out.WriteLine("File " + out.Shown(file) + " not found.");
    out.Write("\a\a");
    return false;
  }
  const std::string name = PictureNameOfFile(file);

  // The old picture goes only once the new file has been read, so an unreadable replacement
  // leaves the library as it was. "Replacing NAME" is still printed as though the removal came
  // first: a removal that fails prints nothing of the line, and one that is done is printed
  // before whatever the new file brings.
  const bool replacing = FindSlot(library.index, name).has_value();
  const std::string lead = (replacing ? "Replacing " : "Adding ") + out.Shown(name);
  bool lead_held = replacing;
  auto write_lead = [&] {
    if (lead_held) out.Write(lead);
    lead_held = false;
  };
  // With a worker's read taken, nothing slow comes before the rest of the line.
  if (!replacing && current) {
    out.Hold(lead);
  } else if (!replacing) {
    out.Write(lead);
  }
  // A name that the index load refuses would make the library unreadable from the next run on.
  if (!IndexTakesName(name)) {
    RefuseFile(library, file_name,
               "the picture name holds bytes from 80h to FEh, which a library index refuses");
    return false;
  }
  if (!replacing && !library.index.FirstFree()) {
    out.WriteLine("No available index.");
    return false;
  }

  bmp::LoadResult loaded;
  const PackedPicture* packed = nullptr;
  // A worker's read stands for the operations it made, counted here as though this thread had
  // made them; where a fault a test injected falls among them (or an interrupt came), the file is
  // read again here, so that the fault lands where it would with no workers.
  if (current && library.files.AdoptOperations(prepared->operations)) {
    loaded = std::move(prepared->loaded);
    if (prepared->packed) packed = &*prepared->packed;
  } else {
    try {
      loaded = ReadBmpFile(library.files, palette, file);
    } catch (const dos::Halt& halt) {
      write_lead();
      if (!halt.is_run_time_error() || halt.error() == dos::DosError::kInterrupted) throw;
      throw halt.About(std::string(file_name), "ADD stopped while reading it");
    }
  }
  if (loaded.outcome == bmp::LoadOutcome::kPixelDataPastEnd) {
    write_lead();
    out.WriteLine("File too small!");
    out.Report(file_name, "its header puts the end of its pixel data at byte " +
                              std::to_string(loaded.pixel_data_end) + ", but the file has " +
                              std::to_string(loaded.file_size) +
                              " bytes: it is cut short; the run stops here");
    throw dos::Halt::Orderly();
  }
  if (loaded.outcome != bmp::LoadOutcome::kLoaded) {
    write_lead();
    out.WriteLine("Couldn't read bmp!");
    out.Report(file_name, RefusalLine(library.files, file, loaded.refusal));
    return false;
  }
  auto begin_line = [&] {
    write_lead();
    WriteRemapReport(out, loaded.remap);
  };
  const bmp::Picture& picture = loaded.picture;
  switch (StoreLoaded(library, name, replacing, picture, file_name, packed, begin_line)) {
    case StoreOutcome::kStored: return true;
    case StoreOutcome::kNoPixels:
      out.Report(file_name, "is " + std::to_string(picture.Width) + "x" +
                                std::to_string(picture.Height) + ": it has no pixels; not stored");
      return false;
    case StoreOutcome::kTooLarge:
      out.Report(file_name, TooLargeLine(static_cast<std::int64_t>(picture.pixels.size())));
      return false;
    case StoreOutcome::kNoFreeSlot:
    case StoreOutcome::kPastIndexReach: return false;
  }
  return false;
}

}  // namespace

bool AddPicture(LibraryState& library, const bmp::GamePalette& palette,
                std::string_view file_name) {
  return AddPreparedPicture(library, palette, file_name, std::nullopt);
}

StoreOutcome StorePicture(LibraryState& library, std::string_view name, bool replacing,
                          const bmp::Picture& picture, std::string_view source) {
  return StoreLoaded(library, name, replacing, picture, source, nullptr, {});
}

namespace {

StoreOutcome StoreLoaded(LibraryState& library, std::string_view name, bool replacing,
                         const bmp::Picture& picture, std::string_view source,
                         const PackedPicture* packed, const std::function<void()>& begin_line) {
  dos::Console& out = library.console;
  auto begin = [&] {
    if (begin_line) begin_line();
  };
  const std::vector<std::uint8_t>& data = picture.pixels;
  if (data.empty()) {
    begin();
    out.WriteLine(": the picture has no pixels; not stored.");
    return StoreOutcome::kNoPixels;
  }
  if (data.size() > kMaxPictureBytes) {
    begin();
    out.WriteLine(": the picture takes " + std::to_string(data.size()) + " bytes, more than the " +
                  std::to_string(kMaxPictureBytes) + " a library picture may; not stored.");
    return StoreOutcome::kTooLarge;
  }

  std::optional<PackedPicture> packed_here;
  if (packed == nullptr) packed = &packed_here.emplace(PackAndCheck(data));
  auto write_checks = [&] {
    if (packed->size_mismatch) out.WriteLine("Size mismatch");
    if (packed->data_mismatch) out.WriteLine("Data mismatch");
  };

  IndexEntry added;
  added.Name.Assign(name);
  added.Clen = static_cast<std::uint16_t>(packed->stored.size());
  added.Rlen = static_cast<std::uint16_t>(data.size());
  added.Chk = PictureChecksum(data);
  added.Compressed = 1;
  added.Width = picture.Width;
  added.Height = picture.Height;
  const std::span<const std::uint8_t> stored = packed->stored;
  // A write of the library that fails (a full disk) names it, and the picture it did not take.
  auto named = [&](const dos::Halt& halt) {
    if (halt.error() != dos::DosError::kDiskWriteError || !halt.file().empty()) return halt;
    return halt.About(library.current_name, "the disk is full, or failing: " + std::string(name) +
                                                " is not stored in it");
  };
  // A replacement is one rewrite: the library without the old picture and with the new one at
  // its end, so that whatever stops the run, the library holds one of the two.
  if (replacing) {
    try {
      RemovePicture(library, name, Replacement{added, stored});
    } catch (const dos::Halt& halt) {
      // Once the rebuilt library has taken its place the new picture is in it, and the line says
      // so before the stop is reported; a removal stopped before that prints nothing of it.
      if (library.store.rewrite_in_place()) {
        begin();
        write_checks();
        out.WriteLine(LengthsLine(added));
        throw;
      }
      throw named(halt);
    }
    begin();
    write_checks();
  } else {
    begin();
    write_checks();
    const std::optional<int> slot = library.index.FirstFree();
    if (!slot) {
      out.WriteLine("No available index.");
      return StoreOutcome::kNoFreeSlot;
    }
    // The bytes reach the file before the slot names them, so the index never points at bytes
    // that a failed write left out.
    std::int64_t start = 0;
    bool appended = false;
    try {
      appended = library.store.Append(stored, kLastStart, start);
    } catch (const dos::Halt& halt) {
      throw named(halt);
    }
    if (!appended) {
      RefuseFile(library, source.empty() ? name : source, TooFarLine(start));
      return StoreOutcome::kPastIndexReach;
    }
    added.Start = static_cast<std::int32_t>(start);
    library.index.Set(static_cast<std::size_t>(*slot), added);
  }
  out.WriteLine(LengthsLine(added));
  return StoreOutcome::kStored;
}

}  // namespace

void AddFiles(LibraryState& library, bmp::GamePalette& palette, std::string_view argument) {
  HoldLibrary(library);
  bmp::GamePaletteLoad load;
  try {
    load = ReadGamePalette(library.files, palette);
    if (load.ok) {
      try {
        WritePaletteListing(library.files, palette);
      } catch (const dos::Halt& halt) {
        // A write that fails (a full disk) is the listing's; whatever else fails is the
        // palette's, as ever.
        if (halt.error() != dos::DosError::kDiskWriteError) throw;
        throw halt.About(std::string(bmp::kPaletteListingFileName),
                         "ADD writes the listing of the game palette there");
      }
    }
  } catch (const dos::Halt& halt) {
    if (!halt.file().empty()) throw;
    if (!halt.is_run_time_error() || halt.error() == dos::DosError::kInterrupted) throw;
    throw halt.About("QARVGA.PAL",
                     "ADD needs the game palette and reads it from the current "
                     "directory, " +
                         library.files.current_dir().string());
  }
  if (!load.ok) {
    library.console.WriteLine(std::string(bmp::kGamePaletteFileName) + " " +
                              bmp::GamePaletteCountRefusal(load.declared_count) + ".");
    throw dos::Halt::Orderly();
  }
  // On Linux "/" separates directories as "\" does.
  const std::size_t cut = argument.find_last_of("\\/");
  const std::string prefix(cut == std::string_view::npos ? std::string_view{}
                                                         : argument.substr(0, cut + 1));
  NamesStored names;
  dos::SearchRec rec;
  dos::DosError found = library.files.FindNames(argument, rec);
  if (found == dos::DosError::kNoMoreFiles || found == dos::DosError::kPathNotFound ||
      found == dos::DosError::kFileNotFound) {
    const bool directory = !argument.empty() && (argument.back() == '/' || argument.back() == '\\');
    library.console.Report(argument, directory ? "matches no file; to add the BMP files of a "
                                                 "directory, name them with a wildcard: ADD "
                                                 "'DIR/*.BMP'"
                                               : "matches no file");
  }
  // With more than one file and more than one core, worker threads read the files ahead of their
  // turn; each is still decided, reported and stored here, in order.
  std::unique_ptr<AddWorkers> workers;
  std::filesystem::path directory;
  bool directory_exists = false;
  if (found == dos::DosError::kNone && !rec.pending.empty() &&
      library.files.PathOf(prefix + ".", directory, directory_exists) == dos::DosError::kNone &&
      directory_exists) {
    if (const unsigned threads = AddThreadCount(); threads > 1) {
      workers = std::make_unique<AddWorkers>(library.files, palette, directory,
                                             ListedFiles(prefix, rec), threads);
    }
  }
  for (std::size_t position = 0; found == dos::DosError::kNone; ++position) {
    const std::string file = prefix + rec.name;
    std::optional<PreparedFile> prepared;
    if (workers) prepared = workers->Take(position, UpperCase(file), library.files);
    if (AddPreparedPicture(library, palette, file, std::move(prepared))) {
      const std::string replaced = names.Record(PictureNameOfFile(file), file, "ADD");
      if (!replaced.empty()) library.console.Report(file, replaced);
    }
    found = library.files.FindNext(rec);
  }
  // Running out of matches, or a directory that is not there, ends the search; a search that
  // fails for any other reason is not taken for "nothing matches".
  if (found != dos::DosError::kNoMoreFiles && found != dos::DosError::kPathNotFound &&
      found != dos::DosError::kFileNotFound) {
    CheckIo(found);
  }
}

}  // namespace torvex::library
