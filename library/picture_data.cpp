#include "library/picture_data.h"

#include <numeric>

#include "codec/rle.h"

namespace torvex::library {

std::uint16_t PictureChecksum(std::span<const std::uint8_t> data) {
  if (data.size() >= kChecksumLimit) return 0;
  return static_cast<std::uint16_t>(std::accumulate(data.begin(), data.end(), 0u));
}

namespace {

PictureData UnpackStream(const IndexEntry& entry, std::span<const std::uint8_t> stored) {
  PictureData picture;
  picture.bytes.resize(std::size_t{entry.Rlen} + 128);
  picture.length = codec::UnpackRle(stored, picture.bytes);
  return picture;
}

std::vector<std::uint8_t> ReadStored(dos::DosFile& file, const IndexEntry& entry) {
  std::vector<std::uint8_t> stored(entry.Clen);
  dos::CheckIo(file.Seek(entry.Start));
  dos::CheckIo(file.ReadExact(stored));
  return stored;
}

}  // namespace

PictureData UnpackStoredPicture(const IndexEntry& entry, std::span<const std::uint8_t> stored) {
  if (entry.Compressed != 1) {
    // Unpacking bytes that are not a stream would turn them into noise.
    PictureData picture;
    picture.bytes.assign(stored.begin(), stored.end());
    picture.length = stored.size();
    return picture;
  }
  return UnpackStream(entry, stored);
}

PictureData ReadStoredPicture(dos::DosFile& file, const IndexEntry& entry) {
  std::vector<std::uint8_t> stored = ReadStored(file, entry);
  if (entry.Compressed != 1) {
    PictureData picture;
    picture.length = stored.size();
    picture.bytes = std::move(stored);
    return picture;
  }
  return UnpackStream(entry, stored);
}

PictureData ReadUnpackedStream(dos::DosFile& file, const IndexEntry& entry) {
  return UnpackStream(entry, ReadStored(file, entry));
}

}  // namespace torvex::library
