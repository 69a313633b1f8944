#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pc/machine.h"
#include "png/indexed_png.h"

namespace torvex::display {

// A picture of the screen as a person sees it: 8-bit red, green and blue per pixel, rows top
// first, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

// The same picture as the card holds it: one palette index per pixel, rows top first, and the
// DAC's 256 colours as 8-bit red, green and blue. A screen never shows more than 256 colours, so
// this is the whole of what is seen, in a third of the bytes. The rows are not copied: each points
// into the frame's video memory, or into `spill` for a row that reaches past the end of the
// memory, so the rows last as long as the frame's memory and this object do.
struct IndexedScreen {
  int width = 0;
  int height = 0;
  std::array<png::Rgb, png::kPaletteSize> palette{};
  std::vector<const std::uint8_t*> rows;  // `height` rows of `width` indices
  std::vector<std::uint8_t> spill;

  // The same rows, for the PNG writer.
  png::IndexedImage Image() const {
    return {.width = static_cast<std::uint32_t>(width),
            .height = static_cast<std::uint32_t>(height),
            .palette = palette,
            .rows = rows};
  }
};

// A DAC component (0 to 63) as the nearest 8-bit one, 63 becoming 255.
constexpr std::uint8_t DacTo8Bit(std::uint8_t component) {
  const unsigned six_bits = component & 0x3Fu;
  return static_cast<std::uint8_t>((six_bits * 255u + 31u) / 63u);
}

// The displayed graphics screen: video memory from the display start, line after line, each byte
// looked up in the DAC. Empty when the machine is in text mode.
RgbImage FrameImage(const pc::DisplayFrame& frame);
// The displayed graphics screen as palette indices and the DAC's colours; each pixel's colour is
// the one FrameImage gives it. No rows when the machine is in text mode.
IndexedScreen FrameRows(const pc::DisplayFrame& frame);

}  // namespace torvex::display
