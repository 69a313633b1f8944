#include "platform/display/frame_image.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace torvex::display {

RgbImage FrameImage(const pc::DisplayFrame& frame) {
  RgbImage image;
  if (frame.text_mode || frame.width == 0 || frame.height == 0) return image;
  image.width = frame.width;
  image.height = frame.height;
  image.rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
  // Each colour is converted once per frame, not once per pixel.
  std::array<std::array<std::uint8_t, 3>, 256> colours;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    colours[i] = {DacTo8Bit(frame.dac[i].red), DacTo8Bit(frame.dac[i].green),
                  DacTo8Bit(frame.dac[i].blue)};
  }
  const std::size_t memory_size = frame.memory.size();
  std::uint8_t* pixel = image.rgb.data();
  for (std::size_t y = 0; y < frame.height; ++y) {
    const std::size_t line = frame.display_start + y * frame.bytes_per_line;
    // Memory past what the card holds shows as colour 0, as a blank part of the screen.
    const std::size_t held =
        line < memory_size ? std::min<std::size_t>(frame.width, memory_size - line) : 0;
    const std::uint8_t* source = frame.memory.data() + (held > 0 ? line : 0);
    for (std::size_t x = 0; x < held; ++x, pixel += 3) {
      const auto& colour = colours[source[x]];
      pixel[0] = colour[0];
      pixel[1] = colour[1];
      pixel[2] = colour[2];
    }
    for (std::size_t x = held; x < frame.width; ++x, pixel += 3) {
      pixel[0] = colours[0][0];
      pixel[1] = colours[0][1];
      pixel[2] = colours[0][2];
    }
  }
  return image;
}

IndexedScreen FrameRows(const pc::DisplayFrame& frame) {
  IndexedScreen image;
  if (frame.text_mode || frame.width == 0 || frame.height == 0) return image;
  image.width = frame.width;
  image.height = frame.height;
  for (std::size_t i = 0; i < image.palette.size(); ++i) {
    image.palette[i] = {DacTo8Bit(frame.dac[i].red), DacTo8Bit(frame.dac[i].green),
                        DacTo8Bit(frame.dac[i].blue)};
  }
  const std::size_t memory_size = frame.memory.size();
  auto line_of = [&frame](std::size_t y) {
    return std::size_t{frame.display_start} + y * frame.bytes_per_line;
  };
  // Lines are whole in memory down to the first that reaches past its end; from there on the
  // rows are copies, zero-filled, so that memory past what the card holds shows as colour 0, as
  // FrameImage shows it. The spill is sized before any row points into it.
  std::size_t whole = 0;
  while (whole < frame.height && line_of(whole) < memory_size &&
         memory_size - line_of(whole) >= frame.width) {
    ++whole;
  }
  image.spill.resize((frame.height - whole) * std::size_t{frame.width});
  image.rows.reserve(frame.height);
  for (std::size_t y = 0; y < whole; ++y) image.rows.push_back(frame.memory.data() + line_of(y));
  for (std::size_t y = whole; y < frame.height; ++y) {
    std::uint8_t* row = image.spill.data() + (y - whole) * frame.width;
    const std::size_t line = line_of(y);
    if (line < memory_size) {
      std::memcpy(row, frame.memory.data() + line,
                  std::min<std::size_t>(frame.width, memory_size - line));
    }
    image.rows.push_back(row);
  }
  return image;
}

}  // namespace torvex::display
