#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace torvex::test {

// A picture as a person sees it: rows top first, one palette index per pixel, no padding.
struct Image {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

// A picture of a single colour, or of a pattern that differs from pixel to pixel.
Image SolidImage(std::uint16_t width, std::uint16_t height, std::uint8_t colour);
Image PatternImage(std::uint16_t width, std::uint16_t height, std::uint8_t seed);

// The library slot of an image in the stored layout (rows of RoundUp4(width) bytes, bottom row
// first): packed in literal packets, or stored as it is with Compressed 0.
enum class Storage { kPacked, kRaw };
StoredPicture StoreImage(const std::string& name, const Image& image, Storage storage);

// A game palette file of 256 entries, each component different from its neighbours'.
Bytes GamePaletteFile();
// The 8-bit red, green and blue that palette index i shows as once the DAC holds that palette.
std::array<std::uint8_t, 3> ShownColour(std::uint8_t index);

// An 8x8 font whose every glyph is a solid block, so text cells show as solid foreground.
Bytes SolidFont();

}  // namespace torvex::test
