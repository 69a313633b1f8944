#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "codec/rle.h"
#include "library/commands.h"
#include "library/names.h"
#include "library/remap_report.h"
#include "library/store.h"

namespace torvex::library {

using dos::CheckIo;

namespace {

// The buffers ADD packs into and unpacks into hold 64000 bytes of picture data; a picture packs
// to at most one control byte more per 127 bytes.
constexpr std::size_t kMaxAddBytes = 64000;
constexpr std::size_t kPackedCapacity = codec::PackedBound(kMaxAddBytes);
// From this size on no sum is kept in the index.
constexpr std::size_t kChecksumLimit = 32768;

std::optional<int> FirstFreeSlot(const LibraryIndex& index) {
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (index[slot].Clen == 0) return slot;
  }
  return std::nullopt;
}

std::uint16_t Checksum(const std::vector<std::uint8_t>& data) {
  if (data.size() >= kChecksumLimit) return 0;
  return static_cast<std::uint16_t>(std::accumulate(data.begin(), data.end(), 0u));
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

}  // namespace

void AddPicture(LibraryState& library, const bmp::GamePalette& palette,
                std::string_view file_name) {
  if (file_name.empty()) return;
  dos::Console& out = library.console;
  const std::string file = UpperCase(file_name);
  if (!FileExists(library.files, file)) {
    out.WriteLine("File " + out.Shown(file) + " not found.");
    out.Write("\a\a");
    return;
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
    return;
  }
  if (!replacing && !FirstFreeSlot(library.index)) {
    out.WriteLine("No available index.");
    return;
  }

  const bmp::LoadResult loaded = bmp::LoadBmp(library.files, palette, file);
  if (loaded.outcome == bmp::LoadOutcome::kPixelDataPastEnd) {
    out.WriteLine("File too small!");
    throw dos::Halt::Orderly();
  }
  if (loaded.outcome != bmp::LoadOutcome::kLoaded) {
    out.WriteLine("Couldn't read bmp!");
    return;
  }
  WriteRemapReport(out, loaded.remap);
  const bmp::Picture& picture = loaded.picture;
  const std::vector<std::uint8_t>& data = picture.pixels;
  if (data.empty()) {
    out.WriteLine(": the picture has no pixels; not stored.");
    return;
  }
  if (data.size() > kMaxAddBytes) {
    out.WriteLine(": the picture takes " + std::to_string(data.size()) +
                  " bytes, more than the 64000 a library picture may; not stored.");
    return;
  }

  std::vector<std::uint8_t> packed(kPackedCapacity);
  const std::uint16_t packed_length = codec::PackRle(data, packed);
  std::vector<std::uint8_t> unpacked(kMaxAddBytes);
  const std::uint16_t unpacked_length =
      codec::UnpackRle(std::span(packed).first(packed_length), unpacked);
  if (unpacked_length != data.size()) out.WriteLine("Size mismatch");
  if (!std::equal(data.begin(), data.end(), unpacked.begin())) out.WriteLine("Data mismatch");

  IndexEntry added;
  added.Name.Assign(name);
  added.Clen = packed_length;
  added.Rlen = static_cast<std::uint16_t>(data.size());
  added.Chk = Checksum(data);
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
      return;
    }
    // The bytes reach the file before the slot names them, so the index never points at bytes
    // that a failed write left out.
    std::int64_t start = 0;
    CheckIo(library.file.SeekToEnd());
    CheckIo(library.file.Size(start));
    if (start > kLastStart) {
      RefuseFile(library, file_name, TooFarLine(start));
      return;
    }
    CheckIo(library.file.Write(stored));
    library.data_unsynced = true;
    added.Start = static_cast<std::int32_t>(start);
    library.index[*slot] = added;
  }
  const IndexEntry& entry = added;
  out.WriteLine(" (Compressed Length = " + std::to_string(entry.Clen) +
                "; Real Length = " + std::to_string(entry.Rlen) + ")");
}

void AddFiles(LibraryState& library, bmp::GamePalette& palette, std::string_view argument) {
  HoldLibrary(library);
  if (const bmp::GamePaletteLoad load = bmp::LoadGamePalette(library.files, palette); !load.ok) {
    library.console.WriteLine(std::string(bmp::kGamePaletteFileName) + " declares " +
                              std::to_string(load.declared_count) +
                              " colours; a palette holds 1 to 256.");
    throw dos::Halt::Orderly();
  }
  // On Linux "/" separates directories as "\" does.
  const std::size_t cut = argument.find_last_of("\\/");
  const std::string prefix(cut == std::string_view::npos ? std::string_view{}
                                                         : argument.substr(0, cut + 1));
  dos::SearchRec rec;
  dos::DosError found = library.files.FindFirst(argument, dos::kAnyEntry, rec);
  while (found == dos::DosError::kNone) {
    AddPicture(library, palette, prefix + rec.name);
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
