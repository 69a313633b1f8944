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

// How a baseline deflates its PNGs: rows unfiltered, at this zlib level and strategy.
struct PngSettings {
  int level = 6;
  int strategy = 0;
};
// As the program writes its pages.
PngSettings PageSettings();
// As qarres writes its images: zlib's default level, run-length matching.
PngSettings QarresSettings();

// The baselines of the SHOW, SLIDESHOW and qarres sheet rows, run as a process of their own like
// the commands they are set against: read raw frames (see AppendRawFrame) from `frames` and write
// each as an 8-bit palette PNG with libpng; one frame goes to `png`, several to PAGE0001.PNG,
// PAGE0002.PNG, ... in the directory `png`. Returns the exit code: 0, or 1 when a file cannot be
// read or written.
int WriteFramesAsPng(const std::filesystem::path& frames, const std::filesystem::path& png,
                     bool several, const PngSettings& settings);

// The baseline of the qarres export row: the frames of `frames`, which must all be of one size,
// written with qarres's settings as 0000.png, 0001.png, ... in the directory `dir`, on `threads`
// threads that each read the frames they write. Returns the exit code as above.
int WriteFramesOnThreads(const std::filesystem::path& frames, const std::filesystem::path& dir,
                         int threads);

// The frame held in a PNG file that the program wrote. Throws std::runtime_error when the file is
// not an 8-bit palette PNG.
IndexedFrame ReadIndexedPng(const std::filesystem::path& png);
// Appends `frame` to the raw frame file `frames` as WriteFramesAsPng reads it.
void AppendRawFrame(const std::filesystem::path& frames, const IndexedFrame& frame);

}  // namespace torvex::bench
