#pragma once

// Runs of the built qarres and torvex programs, and the image files the tests feed them, each made
// here byte by byte or through libpng, so that every reader is tried on files of our own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/index.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/qarres/image_writers.h"
#include "tests/support/test_support.h"

namespace torvex::test {

struct QarresRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs qarres in `dir` with `shell_arguments` as a shell would split them.
QarresRun RunQarres(const TempDir& dir, std::string_view shell_arguments);

// The game palette of the sample set, and its colours as read from it.
Bytes SamplePaletteFile();
std::vector<Rgb> SamplePaletteColors();

// One library entry's picture: what the index says of it and its stored bytes.
struct EntryBytes {
  Bytes stored;
  std::uint16_t rlen = 0;
  std::uint16_t chk = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t compressed = 0;
  bool operator==(const EntryBytes&) const = default;
};
// The first slot named `name` in library file bytes (an empty entry when there is none).
EntryBytes EntryOf(const Bytes& library_file, std::string_view name);

// Image files of `image` (colours of `image.colors`).
Bytes PngFile(const IndexedImage& image, bool with_alpha = false, std::uint8_t alpha = 0xFF);
Bytes PalettePng(const IndexedImage& image);
// A palette PNG of `bit_depth` bits, interlaced or not, whose palette is `image.colors` and whose
// tRNS, unless `alphas` is empty, is `alphas`; indices past the palette are written as they are.
Bytes RawPalettePng(const IndexedImage& image, int bit_depth, const Bytes& alphas = {},
                    bool interlaced = false);
// An RGBA PNG of `rgba`, four bytes a pixel, rows top first.
Bytes RgbaPng(int width, int height, const Bytes& rgba);

// A 16-bit PNG of libpng's colour type `color_type` (grey, grey and alpha, RGB or RGBA), its
// samples `samples` in the order the type stores them, rows top first.
Bytes Png16File(int width, int height, int color_type, const std::vector<std::uint16_t>& samples);

// A PNG file's pixels as 8-bit red, green and blue, rows top first.
struct RgbPicture {
  int width = 0;
  int height = 0;
  Bytes rgb;
  Rgb At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};
RgbPicture DecodeRgbPng(const Bytes& file);

}  // namespace torvex::test
