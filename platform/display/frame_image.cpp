#include "platform/display/frame_image.h"

#include <cstddef>

namespace torvex::display {

RgbImage FrameImage(const pc::DisplayFrame& frame) {
  RgbImage image;
  if (frame.text_mode || frame.width == 0 || frame.height == 0) return image;
  image.width = frame.width;
  image.height = frame.height;
  image.rgb.assign(static_cast<std::size_t>(frame.width) * frame.height * 3, 0);
  for (std::size_t y = 0; y < frame.height; ++y) {
    const std::size_t line = frame.display_start + y * frame.bytes_per_line;
    for (std::size_t x = 0; x < frame.width; ++x) {
      // Memory past what the card holds shows as colour 0, as a blank part of the screen.
      const std::size_t address = line + x;
      const std::uint8_t index = address < frame.memory.size() ? frame.memory[address] : 0;
      const auto& entry = frame.dac[index];
      std::uint8_t* pixel = &image.rgb[(y * frame.width + x) * 3];
      pixel[0] = DacTo8Bit(entry.red);
      pixel[1] = DacTo8Bit(entry.green);
      pixel[2] = DacTo8Bit(entry.blue);
    }
  }
  return image;
}

}  // namespace torvex::display
