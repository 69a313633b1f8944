#pragma once

#include <cstdint>
#include <span>

#include "bmp/bmp_header.h"
#include "bmp/bmp_pixels.h"
#include "bmp/palette.h"

namespace torvex::bmp {

// The largest BMP file read: no picture of less than 64 KB needs a file anywhere near this. The
// caller that reads the file refuses a larger one (kFileTooLarge) before reading it.
inline constexpr std::int64_t kBmpFileSizeLimit = std::int64_t{16} * 1024 * 1024;

enum class LoadOutcome : std::uint8_t {
  kLoaded,
  kRefused,           // not opened, or not a BMP of a kind read here; `refusal` says why
  kPixelDataPastEnd,  // the pixel data the headers declare runs past the end of the file
};

struct LoadResult {
  LoadOutcome outcome = LoadOutcome::kRefused;
  Refusal refusal;
  Picture picture;    // when loaded
  RemapReport remap;  // when loaded: what the colour remapping could not match
  // When the pixel data runs past the end: where it would end, and the file's size.
  std::int64_t pixel_data_end = 0;
  std::int64_t file_size = 0;
};

// Converts the bytes of a BMP file to a Picture in the game palette, which must be loaded. The
// bytes of uncompressed 8-bit pixels are remapped in place, in `file`.
LoadResult DecodeBmp(std::span<std::uint8_t> file, const GamePalette& palette);

// The result for a file refused before its bytes are decoded (not opened, too large).
LoadResult RefusedFor(Refusal refusal);

}  // namespace torvex::bmp
