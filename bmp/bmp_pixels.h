#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bmp/bmp_header.h"
#include "bmp/palette.h"

namespace torvex::bmp {

// n rounded up to a multiple of 4: the length of a stored picture row.
constexpr std::uint32_t RoundUp4(std::uint32_t n) { return (n + 3) & ~std::uint32_t{3}; }

// The bytes a picture of `width` x `height` pixels takes as it is kept and stored: its rows padded
// to 4 bytes. Wide enough for any size an image file declares.
constexpr std::uint64_t StoredSize(std::uint64_t width, std::uint64_t height) {
  return ((width + 3) & ~std::uint64_t{3}) * height;
}

// The reader's bound, the size of a DOS segment: its picture blocks are allocated and copied with
// a 16-bit length, so a picture it reads is smaller than this. A library takes less again
// (library::kMaxPictureBytes, 64000 bytes), which ADD checks once the picture is read.
inline constexpr std::size_t kSegmentSize = 65536;

// An 8-bit raster of game palette indices: Height rows of RoundUp4(Width) bytes, bottom row first.
// The bytes after the first Width of a row are padding. This is what a library stores, unpacked.
struct Picture {
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::vector<std::uint8_t> pixels;
};

struct DecodeResult {
  bool ok = false;
  Picture picture;    // when ok
  RemapReport remap;  // when ok: what the colour remapping could not match
  Refusal refusal;    // when not
};

// Turns the pixel data of a BMP file, whose headers `header` describes and whose pixel data lies
// inside `file`, into a Picture in the game palette. Uncompressed 8-bit data is remapped in place,
// in `file`.
//
// Read are 1-, 4-, 8-, 24- and 32-bit pixels, uncompressed or (8- and 4-bit) run-length encoded,
// top-down ones included, and behind an OS/2 header 1-, 4-, 8- and 24-bit pixels.
DecodeResult DecodePixels(const BmpHeader& header, std::span<std::uint8_t> file,
                          const GamePalette& palette);

}  // namespace torvex::bmp
