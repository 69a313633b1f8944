#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "library/index.h"
#include "platform/dos/file_services.h"

// What a slot's stored bytes stand for: the one place that reads a picture back out of a library
// and the rules that ADD keeps when it stores one.
namespace torvex::library {

// The most picture data a library picture holds, unpacked (its StoredSize): the library's rule,
// below the BMP reader's own bound (bmp::kSegmentSize).
inline constexpr std::size_t kMaxPictureBytes = 64000;
// Why a picture of `width` x `height` pixels cannot be stored, with the size that can at its
// width; empty when it fits. Every reader asks this from the dimensions alone, before it decodes.
std::string PictureTooLarge(std::uint64_t width, std::uint64_t height);

// From this size on no sum is kept in the index (Chk is 0).
inline constexpr std::size_t kChecksumLimit = 32768;

// The Chk of picture data: the byte sum in 16 bits, or 0 from kChecksumLimit bytes on.
std::uint16_t PictureChecksum(std::span<const std::uint8_t> data);

// A picture as it comes out of its slot. `bytes` is the whole buffer: Rlen + 128 bytes for a
// packed picture, the stored bytes themselves otherwise; what the stream did not fill is zero.
struct PictureData {
  std::vector<std::uint8_t> bytes;
  std::size_t length = 0;  // the bytes the stream produced (all of them when not packed)

  std::span<const std::uint8_t> produced() const { return std::span(bytes).first(length); }
};

// The picture of `entry` from its `stored` bytes (Clen of them). A slot not marked as packed holds
// the picture itself, the way SHOW draws it. A packed stream that would unpack to more than Rlen
// plus a little slack is cut at the end of the buffer, so what comes out shows how far it goes.
PictureData UnpackStoredPicture(const IndexEntry& entry, std::span<const std::uint8_t> stored);

// Reads the Clen stored bytes of `entry` from `file` and unpacks them as above; a read that falls
// short stops the run with a disk read error.
PictureData ReadStoredPicture(dos::DosFile& file, const IndexEntry& entry);

// The same read, with the stored bytes unpacked whatever the slot's Compressed says, into Rlen +
// 128 bytes: what EXTRACT writes.
PictureData ReadUnpackedStream(dos::DosFile& file, const IndexEntry& entry);

}  // namespace torvex::library
