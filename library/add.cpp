#include <algorithm>
#include <string>
#include <vector>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "codec/rle.h"
#include "library/commands.h"
#include "library/names.h"
#include "library/picture_data.h"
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

}  // namespace

void AddPicture(LibraryState& library, const bmp::GamePalette& palette,
                std::string_view file_name) {
  if (file_name.empty()) return;
  dos::Console& out = library.console;
  const std::string file = UpperCase(file_name);
  if (!FileExists(library.files, file)) {
    out.WriteLine("File " + file + " not found.");
    out.Write("\a\a");
    return;
  }
  const std::string name = PictureNameOf(file);

  // The old picture goes only once the new file has been read, so an unreadable replacement
  // leaves the library as it was.
  const bool replacing = FindSlot(library.index, name).has_value();
  out.Write((replacing ? "Replacing " : "Adding ") + name);
  if (!replacing && !FirstFreeSlot(library.index)) {
    out.WriteLine("No available index.");
    return;
  }

  bmp::Picture picture;
  if (!bmp::LoadBmp(library.files, out, palette, file, picture)) {
    out.WriteLine("Couldn't read bmp!");
    return;
  }
  StorePicture(library, name, replacing, picture);
}

StoreOutcome StorePicture(LibraryState& library, std::string_view name, bool replacing,
                          const bmp::Picture& picture) {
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

  if (replacing) RemovePicture(library, name);
  const std::optional<int> slot = FirstFreeSlot(library.index);
  if (!slot) {
    out.WriteLine("No available index.");
    return StoreOutcome::kNoFreeSlot;
  }

  std::vector<std::uint8_t> packed(kPackedCapacity);
  const std::uint16_t packed_length = codec::PackRle(data, packed);
  std::vector<std::uint8_t> unpacked(kMaxPictureBytes);
  const std::uint16_t unpacked_length =
      codec::UnpackRle(std::span(packed).first(packed_length), unpacked);
  if (unpacked_length != data.size()) out.WriteLine("Size mismatch");
  if (!std::equal(data.begin(), data.end(), unpacked.begin())) out.WriteLine("Data mismatch");

  // The bytes reach the file before the slot names them, so the index never points at bytes
  // that a failed write left out.
  std::int64_t start = 0;
  CheckIo(library.file.SeekToEnd());
  CheckIo(library.file.Size(start));
  CheckIo(library.file.Write(std::span(packed).first(packed_length)));
  library.data_unsynced = true;

  IndexEntry& entry = library.index[*slot];
  entry.Name.Assign(name);
  entry.Start = static_cast<std::int32_t>(start);
  entry.Clen = packed_length;
  entry.Rlen = static_cast<std::uint16_t>(data.size());
  entry.Chk = PictureChecksum(data);
  entry.Compressed = 1;
  entry.Width = picture.Width;
  entry.Height = picture.Height;
  out.WriteLine(" (Compressed Length = " + std::to_string(entry.Clen) +
                "; Real Length = " + std::to_string(entry.Rlen) + ")");
  return StoreOutcome::kStored;
}


void AddFiles(LibraryState& library, bmp::GamePalette& palette, std::string_view argument) {
  HoldLibrary(library);
  bmp::LoadGamePalette(library.files, library.console, palette);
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
