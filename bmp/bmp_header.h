#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bmp/palette.h"

namespace torvex::bmp {

inline constexpr std::size_t kFileHeaderSize = 14;

// Why a file is not read as a picture, for the caller to name. `value` is what was found where the
// reason has a figure, `limit` the bound it broke.
enum class RefusalReason : std::uint8_t {
  kNone,
  kCannotOpen,     // the file cannot be opened
  kFileTooLarge,   // value: the file's size; limit: the largest file read
  kFileHeaderCut,  // shorter than the 14-byte file header
  kPngSignature,   // the file is of another format, by its first bytes
  kGifSignature,
  kJpegSignature,
  kNoBmpSignature,    // value: the first two bytes, low byte first
  kPixelOffset,       // value: the pixel-data offset, below 14 or past the end of the file
  kInfoHeaderCut,     // the information header is not all in the file
  kHeaderVersion,     // value: the information header's size (108 and 124: later Windows ones)
  kBitFields,         // compression 3
  kCompression,       // value: the compression, other than 0 to 3
  kWidth,             // value: the width, negative or 65536 and more
  kHeight,            // value: the number of rows, 65536 and more
  kTooLarge,          // value: the picture's size in bytes; limit: the first size refused
  kPixelFormat,       // value: the bits per pixel (16 among them) that this compression lacks
  kTopDownRunLength,  // run-length data stored top row first
  kRowsBeyondData,    // value: the bytes the rows need; limit: the bytes there are
};

struct Refusal {
  RefusalReason reason = RefusalReason::kNone;
  std::int64_t value = 0;
  std::int64_t limit = 0;
};

// What the headers of a BMP file say, in the terms of a Windows information header; an OS/2 core
// header is read into the same terms.
struct BmpHeader {
  bool os2 = false;
  std::int64_t pixel_offset = 0;  // where the pixel data begins in the file
  // The pixel-data bytes: the Windows size field, or all that follows the offset when it is 0 or
  // the header has none.
  std::int64_t image_size = 0;
  std::uint16_t compression = 0;  // the low 16 bits of the field
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows stored top row first
  std::uint16_t bits = 0;
  // 256 entries of blue, green, red, unused; what the file does not give is zero, so black. Only
  // what lies before the pixel data counts as headers, so a table cut by the offset is cut here.
  std::array<std::uint8_t, kColorTableSize> colors{};
};

struct HeaderResult {
  bool ok = false;
  BmpHeader header;  // when ok
  Refusal refusal;   // when not
};

// Reads the file header and the information header of the BMP file `file`: bytes in, the header
// out, no file or console in sight. Whether the pixel data lies inside the file is left to the
// caller.
HeaderResult ParseBmpHeader(std::span<const std::uint8_t> file);

}  // namespace torvex::bmp
