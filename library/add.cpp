#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "codec/rle.h"
#include "library/commands.h"
#include "library/names.h"
#include "library/picture_data.h"
#include "library/remap_report.h"
#include "library/store.h"

namespace torvex::library {

using dos::CheckIo;

namespace {

// A picture packs to at most one control byte more per 127 bytes.
constexpr std::size_t kPackedCapacity = codec::PackedBound(kMaxPictureBytes);

std::optional<int> FirstFreeSlot(const LibraryIndex& index) {
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (index[slot].Clen == 0) return slot;
  }
  return std::nullopt;
}

// A picture's place in the file is a signed 32-bit `Start`: a picture appended at or beyond 2 GiB
// (a padded or damaged library) could not be found again, so it is not stored. A replacement
// never meets this: its removal compacts the library to the index and at most 1024 pictures of
// 64 KB.
constexpr std::int64_t kLastStart = std::numeric_limits<std::int32_t>::max();

// Ends the "Adding NAME" line of a file the library cannot take, and says why on standard error.
void RefuseFile(LibraryState& library, std::string_view file_name, std::string_view why) {
  library.console.WriteLine(": " + std::string(why) + "; not stored.");
  Notice(library, file_name, std::string(why) + "; not added");
}

std::string TooFarLine(std::int64_t start) {
  return "the picture would start at byte " + std::to_string(start) +
         " of the library, past the 2147483647 its index can point at";
}

// How to get a file that ADD reads, for the reports of files it refuses.
constexpr std::string_view kHowToConvert =
    "; write it as a BMP with a 40-byte header, as ImageMagick's \"convert IN BMP3:OUT.BMP\" "
    "does, or add it with \"qarres import\"";

std::uint16_t U16At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return U16At(bytes, at) | static_cast<std::uint32_t>(U16At(bytes, at + 2)) << 16;
}

// Why the BMP reader refused `file`, told from its first bytes: the reader says only that it did.
std::string RefusalReason(dos::FileServices& files, const std::string& file) {
  dos::SearchRec entry;
  if (files.FindFirst(file, dos::kAnyEntry, entry) == dos::DosError::kNone &&
      (entry.attributes & dos::kDirectory) != 0) {
    return "is a directory; ADD takes BMP files, so name those it holds with a wildcard, as in "
           "ADD 'DIR/*.BMP'";
  }
  dos::DosFile in;
  const dos::DosError opened = files.Open(file, in);
  if (opened == dos::DosError::kAccessDenied) {
    return "cannot be opened: access denied; ADD opens its files for reading and writing, as DOS "
           "does, so a read-only file is refused (chmod u+w makes it writable)";
  }
  if (opened != dos::DosError::kNone) {
    return "cannot be opened: " + std::string(dos::DescribeError(opened));
  }
  std::array<std::uint8_t, 54> head{};
  std::size_t got = 0;
  std::int64_t size = 0;
  // What cannot be read here is left to the reason below; the run goes on either way.
  static_cast<void>(in.Read(head, got));
  static_cast<void>(in.Size(size));
  static_cast<void>(in.Close());
  const std::span<const std::uint8_t> bytes = std::span(head).first(got);
  auto starts_with = [&](std::initializer_list<std::uint8_t> signature) {
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin());
  };
  if (starts_with({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
    return "is a PNG file, not a BMP" + std::string(kHowToConvert);
  }
  if (starts_with({'G', 'I', 'F', '8'})) {
    return "is a GIF file, not a BMP" + std::string(kHowToConvert);
  }
  if (starts_with({0xFF, 0xD8, 0xFF})) {
    return "is a JPEG file, not a BMP" + std::string(kHowToConvert);
  }
  if (!starts_with({'B', 'M'})) return "is not a BMP file: it does not begin with \"BM\"";
  if (size > 16 * 1024 * 1024) {
    return "is " + std::to_string(size) + " bytes long; files over 16 MB are not read";
  }
  if (bytes.size() < 18) return "ends inside its BMP header";
  const std::uint32_t header = U32At(bytes, 14);
  std::int64_t width = 0;
  std::int64_t rows = 0;
  std::uint16_t bits = 0;
  std::uint32_t compression = 0;
  if (header == 12 && bytes.size() >= 26) {
    width = U16At(bytes, 18);
    rows = U16At(bytes, 20);
    bits = U16At(bytes, 24);
  } else if (header >= 40 && bytes.size() >= 34) {
    width = static_cast<std::int32_t>(U32At(bytes, 18));
    const auto height = static_cast<std::int32_t>(U32At(bytes, 22));
    rows = height < 0 ? -std::int64_t{height} : height;
    bits = U16At(bytes, 28);
    compression = U32At(bytes, 30);
  } else if (header != 40) {
    return "has a BMP header of " + std::to_string(header) + " bytes, which ADD does not read" +
           std::string(kHowToConvert);
  }
  const std::int64_t stored = ((width + 3) & ~std::int64_t{3}) * rows;
  if (width < 0 || stored >= 65536) {
    return "is " + std::to_string(width) + "x" + std::to_string(rows) + ", " +
           std::to_string(stored) +
           " bytes as a library stores it (rows padded to 4 bytes), "
           "more than the " +
           std::to_string(kMaxPictureBytes) + " a picture may take; make it smaller";
  }
  if (header == 108 || header == 124) {
    return "has a version " + std::string(header == 108 ? "4" : "5") + " BMP header (" +
           std::to_string(header) +
           " bytes); ADD reads only the 40-byte Windows and 12-byte "
           "OS/2 headers" +
           std::string(kHowToConvert);
  }
  if (header != 12 && header != 40) {
    return "has a BMP header of " + std::to_string(header) + " bytes, which ADD does not read" +
           std::string(kHowToConvert);
  }
  if (compression == 3) {
    return "stores its pixels as bit fields (compression 3), which ADD does not read" +
           std::string(kHowToConvert);
  }
  if (compression > 2) {
    return "uses compression " + std::to_string(compression) + ", which ADD does not read" +
           std::string(kHowToConvert);
  }
  if (bits == 16) return "has 16-bit pixels, which ADD does not read" + std::string(kHowToConvert);
  return "has " + std::to_string(bits) + " bits per pixel with compression " +
         std::to_string(compression) +
         ", or pixel data that does not match its header, and "
         "cannot be read" +
         std::string(kHowToConvert);
}

// ", cut to 8 characters," when the file's name is longer than a picture name.
std::string CutNote(std::string_view file) {
  const std::size_t cut = file.find_last_of("\\:/");
  std::string_view stem = cut == std::string_view::npos ? file : file.substr(cut + 1);
  stem = stem.substr(0, stem.find('.'));
  return stem.size() > kNameCapacity ? " (its name cut to 8 characters)" : "";
}

}  // namespace

bool AddPicture(LibraryState& library, const bmp::GamePalette& palette,
                std::string_view file_name) {
  if (file_name.empty()) return false;
  dos::Console& out = library.console;
  const std::string file = UpperCase(file_name);
  if (!FileExists(library.files, file)) {
    out.WriteLine("File " + out.Shown(file) + " not found.");
    out.Write("\a\a");
    return false;
  }
  const std::string name = PictureNameOf(file);

  // The old picture goes only once the new file has been read, so an unreadable replacement
  // leaves the library as it was.
  const bool replacing = FindSlot(library.index, name).has_value();
  out.Write((replacing ? "Replacing " : "Adding ") + out.Shown(name));
  // A name that the index load refuses would make the library unreadable from the next run on.
  PictureName stored_name;
  stored_name.Assign(name);
  if (!NameIsValid(stored_name)) {
    RefuseFile(library, file_name,
               "the picture name holds bytes from 80h to FEh, which a library index refuses");
    return false;
  }
  if (!replacing && !FirstFreeSlot(library.index)) {
    out.WriteLine("No available index.");
    return false;
  }

  bmp::LoadResult loaded;
  try {
    loaded = bmp::LoadBmp(library.files, palette, file);
  } catch (const dos::Halt& halt) {
    if (!halt.is_run_time_error() || halt.error() == dos::DosError::kInterrupted) throw;
    throw halt.About(std::string(file_name), "ADD stopped while reading it");
  }
  if (loaded.outcome == bmp::LoadOutcome::kPixelDataPastEnd) {
    out.WriteLine("File too small!");
    throw dos::Halt::Orderly();
  }
  if (loaded.outcome != bmp::LoadOutcome::kLoaded) {
    out.WriteLine("Couldn't read bmp!");
    out.Report(file_name, RefusalReason(library.files, file));
    return false;
  }
  WriteRemapReport(out, loaded.remap);
  const bmp::Picture& picture = loaded.picture;
  switch (StorePicture(library, name, replacing, picture, file_name)) {
    case StoreOutcome::kStored:
      return true;
    case StoreOutcome::kNoPixels:
      out.Report(file_name, "is " + std::to_string(picture.Width) + "x" +
                                std::to_string(picture.Height) + ": it has no pixels; not stored");
      return false;
    case StoreOutcome::kTooLarge:
      out.Report(file_name, "is " + std::to_string(picture.Width) + "x" +
                                std::to_string(picture.Height) + ", " +
                                std::to_string(picture.pixels.size()) +
                                " bytes as a library stores it (rows padded to 4 bytes), more "
                                "than the " +
                                std::to_string(kMaxPictureBytes) +
                                " a picture may take; make it smaller");
      return false;
    case StoreOutcome::kNoFreeSlot:
    case StoreOutcome::kPastIndexReach:
      return false;
  }
  return false;
}

StoreOutcome StorePicture(LibraryState& library, std::string_view name, bool replacing,
                          const bmp::Picture& picture, std::string_view source) {
  dos::Console& out = library.console;
  const std::vector<std::uint8_t>& data = picture.pixels;
  if (data.empty()) {
    out.WriteLine(": the picture has no pixels; not stored.");
    return StoreOutcome::kNoPixels;
  }
  if (data.size() > kMaxPictureBytes) {
    out.WriteLine(": the picture takes " + std::to_string(data.size()) +
                  " bytes, more than the 64000 a library picture may; not stored.");
    return StoreOutcome::kTooLarge;
  }

  std::vector<std::uint8_t> packed(kPackedCapacity);
  const std::uint16_t packed_length = codec::PackRle(data, packed);
  std::vector<std::uint8_t> unpacked(kMaxPictureBytes);
  const std::uint16_t unpacked_length =
      codec::UnpackRle(std::span(packed).first(packed_length), unpacked);
  if (unpacked_length != data.size()) out.WriteLine("Size mismatch");
  if (!std::equal(data.begin(), data.end(), unpacked.begin())) out.WriteLine("Data mismatch");

  IndexEntry added;
  added.Name.Assign(name);
  added.Clen = packed_length;
  added.Rlen = static_cast<std::uint16_t>(data.size());
  added.Chk = PictureChecksum(data);
  added.Compressed = 1;
  added.Width = picture.Width;
  added.Height = picture.Height;
  const std::span<const std::uint8_t> stored = std::span(packed).first(packed_length);

  // A replacement is one rewrite: the library without the old picture and with the new one at
  // its end, so that whatever stops the run, the library holds one of the two.
  if (replacing) {
    RemovePicture(library, name, Replacement{added, stored});
  } else {
    const std::optional<int> slot = FirstFreeSlot(library.index);
    if (!slot) {
      out.WriteLine("No available index.");
      return StoreOutcome::kNoFreeSlot;
    }
    // The bytes reach the file before the slot names them, so the index never points at bytes
    // that a failed write left out.
    std::int64_t start = 0;
    CheckIo(library.file.SeekToEnd());
    CheckIo(library.file.Size(start));
    if (start > kLastStart) {
      RefuseFile(library, source.empty() ? name : source, TooFarLine(start));
      return StoreOutcome::kPastIndexReach;
    }
    CheckIo(library.file.Write(stored));
    library.data_unsynced = true;
    added.Start = static_cast<std::int32_t>(start);
    library.index[*slot] = added;
  }
  out.WriteLine(" (Compressed Length = " + std::to_string(added.Clen) +
                "; Real Length = " + std::to_string(added.Rlen) + ")");
  return StoreOutcome::kStored;
}

void AddFiles(LibraryState& library, bmp::GamePalette& palette, std::string_view argument) {
  HoldLibrary(library);
  bmp::GamePaletteLoad load;
  try {
    load = bmp::LoadGamePalette(library.files, palette);
  } catch (const dos::Halt& halt) {
    if (!halt.is_run_time_error() || halt.error() == dos::DosError::kInterrupted) throw;
    throw halt.About("QARVGA.PAL",
                     "ADD needs the game palette and reads it from the current "
                     "directory, " +
                         library.files.current_dir().string());
  }
  if (!load.ok) {
    library.console.WriteLine(std::string(bmp::kGamePaletteFileName) + " declares " +
                              std::to_string(load.declared_count) +
                              " colours; a palette holds 1 to 256.");
    throw dos::Halt::Orderly();
  }
  // On Linux "/" separates directories as "\" does.
  const std::size_t cut = argument.find_last_of("\\/");
  const std::string prefix(cut == std::string_view::npos ? std::string_view{}
                                                         : argument.substr(0, cut + 1));
  // The file each picture name of this ADD was last stored from: names are cut to 8 characters,
  // so two files can make the same name, and the second then replaces the first.
  std::map<std::string, std::string> stored_from;
  dos::SearchRec rec;
  dos::DosError found = library.files.FindFirst(argument, dos::kAnyEntry, rec);
  if (found == dos::DosError::kNoMoreFiles || found == dos::DosError::kPathNotFound ||
      found == dos::DosError::kFileNotFound) {
    const bool directory = !argument.empty() && (argument.back() == '/' || argument.back() == '\\');
    library.console.Report(argument, directory ? "matches no file; to add the BMP files of a "
                                                 "directory, name them with a wildcard: ADD "
                                                 "'DIR/*.BMP'"
                                               : "matches no file");
  }
  while (found == dos::DosError::kNone) {
    const std::string file = prefix + rec.name;
    const std::string name = PictureNameOf(UpperCase(file));
    if (AddPicture(library, palette, file)) {
      const auto earlier = stored_from.find(name);
      if (earlier != stored_from.end()) {
        library.console.Report(file, "makes the picture name " + name + CutNote(file) + ", as " +
                                         earlier->second +
                                         " did earlier in this ADD, and has replaced that picture");
      }
      stored_from[name] = file;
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
