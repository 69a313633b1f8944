#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// 8-bit palette PNG files, written one way for every picture TORVEX shows or exports: rows are
// not filtered (filters do not suit palette indices), and deflate, at zlib's default level, looks
// only for runs of the byte before (zlib's Z_RLE strategy). Screens and game pictures are mostly
// long runs of one colour, and this finds them for a small part of the cost of the default
// search, in files barely larger, often smaller.
namespace torvex::png {

// The deflate settings; the benchmark's baseline writes its frames with the same.
inline constexpr int kDeflateLevel = 6;     // zlib's default
inline constexpr int kDeflateStrategy = 3;  // Z_RLE

inline constexpr std::size_t kPaletteSize = 256;
using Rgb = std::array<std::uint8_t, 3>;

// An image of palette indices: `height` rows of `width` indices, top row first, each read through
// its own pointer, so that rows can stay where they are (video memory, a picture stored bottom row
// first); the palette is always written whole.
struct IndexedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const Rgb, kPaletteSize> palette;
  std::span<const std::uint8_t* const> rows;
};

// Where the bytes of a file go as they are made; false stops the writing.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

struct PngWrite {
  bool ok = false;
  std::string reason;  // when not: libpng's message, or that the sink refused the bytes
};

// Writes `image` as a PNG file through `sink`. An image without pixels, or with fewer rows than
// its height, is refused before anything is written.
PngWrite WriteIndexedPng(const IndexedImage& image, const ByteSink& sink);

struct EncodedPng {
  bool ok = false;
  std::vector<std::uint8_t> bytes;  // when ok
  std::string reason;               // when not
};

// The same file, as bytes; `expected_size` is room set aside for them beforehand.
EncodedPng EncodeIndexedPng(const IndexedImage& image, std::size_t expected_size = 0);

}  // namespace torvex::png
