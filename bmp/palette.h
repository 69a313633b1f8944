#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bmp/palette_file.h"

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

inline constexpr const char* kGamePaletteFileName = "QARVGA.PAL";
// The listing of the game palette that ADD writes beside it.
inline constexpr const char* kPaletteListingFileName = "PAL.TXT";

// The table has room for 256 entries and a search needs at least one, so a palette file with any
// other count is not a palette.
constexpr bool IsGamePaletteCount(std::uint16_t count) {
  return count >= 1 && count <= kColorCount;
}

// Why a count makes a palette file no palette, in words: "declares N colours; a palette holds 1
// to 256". Empty for a count that IsGamePaletteCount takes.
std::string GamePaletteCountRefusal(std::uint16_t count);

struct GamePaletteLoad {
  bool ok = false;
  std::uint16_t declared_count = 0;  // the file's count, taken or not
};

// Takes the first `count` entries of `table` (the bytes after a palette file's count) as the game
// palette, from entry 0 on. False, and nothing taken, when the count is no palette's or the table
// holds fewer entries.
bool TakeGamePalette(std::uint16_t count, std::span<const std::uint8_t> table,
                     GamePalette& palette);

// The palette as PAL.TXT lists it: a line of index, red, green and blue for each entry.
std::string PaletteListing(const GamePalette& palette);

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

// A colour of a picture's table without an exact counterpart in the game palette.
struct UnmatchedColor {
  std::uint8_t index = 0;  // in the picture's table
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  // A colour some pixel uses goes to its best fit; one that none uses becomes black (index 0).
  bool used = false;
  std::uint8_t best_fit = 0;
  PaletteEntry best_fit_color;
};

// What the remapping of one picture could not match exactly.
struct RemapReport {
  std::vector<UnmatchedColor> unmatched;  // pictures with a colour table, in table order
  // True-colour pictures, matched colour by colour: the distinct colours without an exact match,
  // of all their distinct colours.
  std::size_t inexact_colors = 0;
  std::size_t distinct_colors = 0;
};

// Rewrites `pixels` (indices into `colors`) as indices into the game palette and returns every
// colour that has no exact counterpart. Every byte counts as a use of its colour, row padding
// included.
RemapReport RemapToGamePalette(const GamePalette& palette, ColorTable colors,
                               std::span<std::uint8_t> pixels);

}  // namespace torvex::bmp
