#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos/console.h"
#include "platform/dos/file_services.h"

namespace torvex::bmp {

inline constexpr std::size_t kColorCount = 256;
inline constexpr std::size_t kColorEntrySize = 4;  // blue, green, red, unused
inline constexpr std::size_t kColorTableSize = kColorCount * kColorEntrySize;

// A colour table as the BMP files and QARVGA.PAL hold it: 256 entries of blue, green, red and an
// unused byte.
using ColorTable = std::span<const std::uint8_t, kColorTableSize>;

struct PaletteEntry {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t unused = 0;
};

// The game's palette, as QARVGA.PAL holds it: a 16-bit count and the entries in index order.
// Zero until loaded; each load fills it from entry 0 on.
struct GamePalette {
  std::uint16_t PaletteCount = 0;
  std::array<PaletteEntry, kColorCount> entries{};
};

// Reads QARVGA.PAL from the current directory into `palette` and lists it to PAL.TXT. Every file
// error stops the run with the run-time error report; a count outside 1 to 256 stops it with a
// message of its own, before anything is written.
void LoadGamePalette(dos::FileServices& files, dos::Console& out, GamePalette& palette);

// The palette entry nearest to a colour: the first exact match, else the lowest index at the
// smallest sum of absolute differences.
struct BestFit {
  std::uint8_t index = 0;
  bool exact = false;
};
BestFit FindBestFit(const GamePalette& palette, std::uint8_t red, std::uint8_t green,
                    std::uint8_t blue);

// Rewrites `pixels` (indices into `colors`) as indices into the game palette, reporting every
// colour that has no exact counterpart. Every byte counts as a use of its colour, row padding
// included.
void RemapToGamePalette(const GamePalette& palette, ColorTable colors,
                        std::span<std::uint8_t> pixels, dos::Console& out);

}  // namespace torvex::bmp
