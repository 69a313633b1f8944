#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace torvex::bench {

// A screen page as the program writes it: palette indices, rows top first, and 256 colours.
struct IndexedFrame {
  int width = 0;
  int height = 0;
  std::array<std::uint8_t, 768> palette{};  // red, green, blue of each entry
  std::vector<std::uint8_t> indices;
};

// The baselines of the SHOW and SLIDESHOW rows, run as a process of their own like the commands
// they are set against: read raw frames (see AppendRawFrame) from `frames` and write each as an
// 8-bit palette PNG with libpng, with the settings the program uses for its pages; one frame goes
// to `png`, several to PAGE0001.PNG, PAGE0002.PNG, ... in the directory `png`. Returns the exit
// code: 0, or 1 when a file cannot be read or written.
int WriteFramesAsPng(const std::filesystem::path& frames, const std::filesystem::path& png,
                     bool several);

// The frame held in a PNG file that the program wrote. Throws std::runtime_error when the file is
// not an 8-bit palette PNG.
IndexedFrame ReadIndexedPng(const std::filesystem::path& png);
// Appends `frame` to the raw frame file `frames` as WriteFramesAsPng reads it.
void AppendRawFrame(const std::filesystem::path& frames, const IndexedFrame& frame);

}  // namespace torvex::bench
