#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bmp/palette_file.h"
#include "platform/dos/console.h"
#include "platform/dos/file_services.h"

namespace torvex::bmp {

inline constexpr std::size_t kColorCount = 256;
inline constexpr std::size_t kColorTableSize = kColorCount * kColorEntrySize;

// A colour table as the BMP files and QARVGA.PAL hold it: 256 entries of blue, green, red and an
// unused byte.
using ColorTable = std::span<const std::uint8_t, kColorTableSize>;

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

// FindBestFit for many colours against one palette: the palette is laid out once, exact matches
// are looked up in a table, and the search over all entries runs on whole rows of them at a time.
// The answers are FindBestFit's.
class PaletteSearch {
 public:
  explicit PaletteSearch(const GamePalette& palette);
  BestFit Find(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;

 private:
  static constexpr std::size_t kExactSlots = 2 * kColorCount;  // a table at most half full

  // The first palette index of each colour the palette holds, by open addressing; a slot holds
  // the colour (red, green, blue in the low 24 bits) plus 1, or 0 when it is empty.
  std::array<std::uint32_t, kExactSlots> exact_colors_{};
  std::array<std::uint8_t, kExactSlots> exact_index_{};
  // The components by entry, each row whole so that the search need not stop at the count:
  // entries past the count have a red no colour comes near.
  alignas(16) std::array<std::int16_t, kColorCount> red_{};
  alignas(16) std::array<std::int16_t, kColorCount> green_{};
  alignas(16) std::array<std::int16_t, kColorCount> blue_{};
};

// Rewrites `pixels` (indices into `colors`) as indices into the game palette, reporting every
// colour that has no exact counterpart. Every byte counts as a use of its colour, row padding
// included.
void RemapToGamePalette(const GamePalette& palette, ColorTable colors,
                        std::span<std::uint8_t> pixels, dos::Console& out);

}  // namespace torvex::bmp
