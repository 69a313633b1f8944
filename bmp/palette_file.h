#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvex::bmp {

// The layout of a palette file such as QARVGA.PAL: a 16-bit count (low byte first), then the
// entries, each blue, green, red and an unused byte. The game's loader and the DAC loader both
// read it through these, each with its own rule for which counts it takes.
inline constexpr std::size_t kPaletteCountSize = 2;
inline constexpr std::size_t kColorEntrySize = 4;  // blue, green, red, unused

struct PaletteEntry {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t unused = 0;
};

std::uint16_t ParsePaletteCount(std::span<const std::uint8_t, kPaletteCountSize> bytes);

// The entries of `table`, kColorEntrySize bytes each, into `entries` from entry 0 on; as many
// as both hold.
void ParsePaletteEntries(std::span<const std::uint8_t> table, std::span<PaletteEntry> entries);

}  // namespace torvex::bmp
