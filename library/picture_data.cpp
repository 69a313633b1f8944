/*
 * Turns a slot's stored bytes back into a picture: the read fetches Clen bytes at Start and passes
 * packed ones on to be unpacked.
 */
#include "library/picture_data.h"

#include <numeric>

#include "codec/rle.h"

namespace torvex::library {

std::uint16_t PictureChecksum(std::span<const std::uint8_t> data) {
  if (data.size() >= kChecksumLimit) return 0;
  // The sum stays below 32768 * 255, so only the cast wraps it: 300 bytes of FFh give 76500, kept
  // as 10964.
  return static_cast<std::uint16_t>(std::accumulate(data.begin(), data.end(), 0u));
}

PictureData UnpackStoredPicture(const IndexEntry& entry, std::span<const std::uint8_t> stored) {
  PictureData picture;
  if (entry.Compressed != 1) {
    // Unpacking bytes that are not a stream would turn them into noise.
    picture.bytes.assign(stored.begin(), stored.end());
    picture.length = stored.size();
    return picture;
  }
  picture.bytes.resize(std::size_t{entry.Rlen} + 128);
  picture.length = codec::UnpackRle(stored, picture.bytes);
  return picture;
}

PictureData ReadStoredPicture(dos::DosFile& file, const IndexEntry& entry) {
  std::vector<std::uint8_t> stored(entry.Clen);
  dos::CheckIo(file.Seek(entry.Start));
  dos::CheckIo(file.ReadExact(stored));
  // Handled here so that the buffer is moved, not copied; its size is taken before the move
  // empties it.
  if (entry.Compressed != 1) {
    PictureData picture;
    picture.length = stored.size();
    picture.bytes = std::move(stored);
    return picture;
  }
  return UnpackStoredPicture(entry, stored);
}

}  // namespace torvex::library
