/*
 * Explains when a picture is too large, sums picture bytes, and gets stored pictures back from
 * memory or from the library file. UnpackStoredPicture and ReadStoredPicture unpack only when
 * Compressed is 1 and otherwise hand the bytes on as stored; ReadUnpackedStream unpacks without
 * looking at that field.
 */
#include "library/picture_data.h"

#include <numeric>

#include "bmp/bmp_pixels.h"
#include "codec/rle.h"

namespace torvex::library {

std::string PictureTooLarge(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t bytes = bmp::StoredSize(width, height);
  if (bytes <= kMaxPictureBytes) return {};
  // If one row fits, the advice is a row count, rounded down; if not, no height would help and the
  // width limit is given.
  const std::uint64_t row = bmp::StoredSize(width, 1);
  const std::string fits =
      row <= kMaxPictureBytes
          ? "at " + std::to_string(width) + " pixels wide it may have up to " +
                std::to_string(kMaxPictureBytes / row) + " rows"
          : "a picture is at most " + std::to_string(kMaxPictureBytes) + " pixels wide";
  return "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
         ", which takes " + std::to_string(bytes) + " bytes, more than the " +
         std::to_string(kMaxPictureBytes) + " a library picture may (" + fits + "; scale it down)";
}

std::uint16_t PictureChecksum(std::span<const std::uint8_t> data) {
  if (data.size() >= kChecksumLimit) return 0;
  // Only the low 16 bits of the sum are kept: 65541 becomes 5.
  return static_cast<std::uint16_t>(std::accumulate(data.begin(), data.end(), 0u));
}

namespace {

PictureData UnpackStream(const IndexEntry& entry, std::span<const std::uint8_t> stored) {
  PictureData picture;
  // The buffer is 128 bytes longer than Rlen and is not trimmed here, so go by picture.length, not
  // bytes.size().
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
    // The length is taken before the move, which leaves nothing in `stored` to measure.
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
