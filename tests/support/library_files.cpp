/*
 * Builds library files in memory for tests and reads them back through the library's own index
 * encoder and decoder. LibraryBytes fills index slots and a data area from a list of pictures;
 * IndexOf and StoredPictures go the other way, from file bytes to an index and to a map of names.
 * The remaining functions supply picture contents: plain, patterned or packed.
 */
#include "tests/support/library_files.h"

#include <span>
#include <utility>

#include "codec/rle.h"

namespace torvex::test {

StoredPicture UnpackedPicture(std::string name, Bytes stored) {
  const auto size = static_cast<std::uint16_t>(stored.size());
  return {.name = std::move(name),
          .stored = std::move(stored),
          .rlen = size,
          .compressed = 0,
          .width = size,
          .height = 1};
}

Bytes PatternBytes(int seed, std::size_t size) {
  Bytes bytes(size);
  // Adding 1 keeps seed 0 from starting the sequence at state 0.
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (std::uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

Bytes LibraryBytes(const std::vector<StoredPicture>& pictures) {
  library::LibraryIndex index{};
  Bytes data;
  // Starts count from the beginning of the file, so the first picture lies right behind the index.
  // With pictures of 100 and 50 bytes the entries start at kIndexSize and kIndexSize + 100.
  std::int32_t start = static_cast<std::int32_t>(library::kIndexSize);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const StoredPicture& picture = pictures[i];
    library::IndexEntry& entry = index[i + 1];
    entry.Name.Assign(picture.name);
    entry.Start = start;
    entry.Clen = static_cast<std::uint16_t>(picture.stored.size());
    entry.Rlen = picture.rlen;
    entry.Chk = picture.chk;
    entry.Compressed = picture.compressed;
    entry.Width = picture.width;
    entry.Height = picture.height;
    data.insert(data.end(), picture.stored.begin(), picture.stored.end());
    start += static_cast<std::int32_t>(picture.stored.size());
  }
  Bytes file(library::kIndexSize);
  library::EncodeIndex(
      index, std::span<std::uint8_t, library::kIndexSize>(file.data(), library::kIndexSize));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

library::LibraryIndex IndexOf(const Bytes& file) {
  library::LibraryIndex index{};
  // A file too short to hold an index gives an empty one instead of a read past its end.
  if (file.size() >= library::kIndexSize) {
    library::DecodeIndex(
        std::span<const std::uint8_t, library::kIndexSize>(file.data(), library::kIndexSize),
        index);
  }
  return index;
}

std::map<std::string, Bytes> StoredPictures(const Bytes& file) {
  std::map<std::string, Bytes> pictures;
  const library::LibraryIndex index = IndexOf(file);
  if (file.size() < library::kIndexSize) return pictures;
  for (int slot = 1; slot <= library::kLastSlot; ++slot) {
    const library::IndexEntry& entry = index[slot];
    if (entry.Name.empty() || entry.Clen == 0 || entry.Start < 0) continue;
    const auto start = static_cast<std::size_t>(entry.Start);
    if (start + entry.Clen > file.size()) continue;
    pictures.emplace(std::string(entry.Name.view()),
                     Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                           file.begin() + static_cast<std::ptrdiff_t>(start + entry.Clen)));
  }
  return pictures;
}

Bytes Packed(const Bytes& data) {
  Bytes out(codec::PackedBound(data.size()));
  // The buffer starts at the worst-case size and is cut to the length PackRle returns.
  out.resize(codec::PackRle(data, out));
  return out;
}

}  // namespace torvex::test
