#pragma once

// Runs of the command loop over damaged inputs, with an emulated screen for SHOW and SLIDESHOW,
// and the checks every such run must pass whatever its outcome.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex::test {

// The graphics screen at one key wait.
struct ShownPage {
  std::array<std::size_t, 256> pixels_of{};  // how many visible pixels show each palette index
  // Whether the DAC holds the game palette of GamePaletteFile() for index `probe_index`.
  bool game_colours = false;
};

struct ScreenRun {
  int exit_code = 0;
  std::string out;  // what follows the banner
  std::vector<ShownPage> pages;
};

inline constexpr std::uint8_t kProbeIndex = 5;

// A directory with `library` as BMPUSER.RES, the game palette and a solid 8x8 font.
void PrepareDirectory(const TempDir& dir, const Bytes& library);

// An uncompressed 8-bit BMP of one colour whose colour table is the whole game palette, so its
// pixels need no remapping.
BmpFile GameColourBmp(std::int32_t width, std::int32_t height, std::uint8_t colour);

// Runs the words of `command_line` in `dir` on an emulated VESA card with an S3 accelerator,
// noting the screen at every key wait.
ScreenRun RunWithScreen(const TempDir& dir, std::string_view command_line);

// The guarantees of every run over BMPUSER.RES, however it ended: each picture whose bytes
// `before` held is, with those bytes, in the library file or in "BMPLIB.bak" afterwards; and the
// library file, when there is one, loads without either index message.
void ExpectNoPictureLost(const TempDir& dir, const Bytes& before);

}  // namespace torvex::test
