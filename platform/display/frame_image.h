#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc/machine.h"

namespace torvex::display {

// A picture of the screen as a person sees it: 8-bit red, green and blue per pixel, rows top
// first, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

// A DAC component (0 to 63) as the nearest 8-bit one, 63 becoming 255.
constexpr std::uint8_t DacTo8Bit(std::uint8_t component) {
  const unsigned six_bits = component & 0x3Fu;
  return static_cast<std::uint8_t>((six_bits * 255u + 31u) / 63u);
}

// The displayed graphics screen: video memory from the display start, line after line, each byte
// looked up in the DAC. Empty when the machine is in text mode.
RgbImage FrameImage(const pc::DisplayFrame& frame);

}  // namespace torvex::display
