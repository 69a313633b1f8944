#include "platform/pc/dac.h"

#include <cstddef>

namespace torvex::pc {
namespace {

// The five component levels of one block of the colour wheel, from the weakest to the strongest.
// Each block keeps its strongest level (the intensity) and narrows the gap below it (the
// saturation): full, then about half, then about a quarter.
using Levels = std::array<std::uint8_t, 5>;

constexpr std::array<Levels, 9> kWheelLevels = {{
    {0x00, 0x10, 0x1F, 0x2F, 0x3F},  // high intensity
    {0x1F, 0x27, 0x2F, 0x37, 0x3F},
    {0x2D, 0x31, 0x36, 0x3A, 0x3F},
    {0x00, 0x07, 0x0E, 0x15, 0x1C},  // medium intensity
    {0x0E, 0x11, 0x15, 0x18, 0x1C},
    {0x14, 0x16, 0x18, 0x1A, 0x1C},
    {0x00, 0x04, 0x08, 0x0C, 0x10},  // low intensity
    {0x08, 0x0A, 0x0C, 0x0E, 0x10},
    {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
}};

constexpr std::uint8_t kEgaLow = 0x2A;   // the EGA colours' normal intensity
constexpr std::uint8_t kEgaHigh = 0x15;  // added for the bright half

constexpr std::array<std::uint8_t, 16> kGreys = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                                 0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};

// Hue h (0 to 23) of a block: the wheel runs from blue through magenta, red, yellow, green and
// cyan back towards blue, one component rising or falling by one level at each step.
DacEntry WheelColour(const Levels& levels, std::size_t hue) {
  const std::size_t side = hue / 4;
  const std::size_t step = hue % 4;
  const std::uint8_t low = levels[0];
  const std::uint8_t high = levels[4];
  const std::uint8_t rising = levels[step];
  const std::uint8_t falling = levels[4 - step];
  switch (side) {
    case 0: return {rising, low, high};    // blue to magenta: red rises
    case 1: return {high, low, falling};   // magenta to red: blue falls
    case 2: return {high, rising, low};    // red to yellow: green rises
    case 3: return {falling, high, low};   // yellow to green: red falls
    case 4: return {low, high, rising};    // green to cyan: blue rises
    default: return {low, falling, high};  // cyan to blue: green falls
  }
}

DacTable MakeDefaultTable() {
  DacTable table{};
  for (std::size_t i = 0; i < 16; ++i) {
    // The EGA colours are IRGB: bit 2 red, bit 1 green, bit 0 blue, bit 3 bright. Colour 6 is
    // brown, not dark yellow: its green has half the normal level.
    const std::uint8_t bright = (i & 8) != 0 ? kEgaHigh : 0;
    auto level = [&](std::size_t bit) {
      return static_cast<std::uint8_t>(((i & bit) != 0 ? kEgaLow : 0) + bright);
    };
    table[i] = {level(4), level(2), level(1)};
  }
  table[6].green = kEgaHigh;
  for (std::size_t i = 0; i < 16; ++i) table[16 + i] = {kGreys[i], kGreys[i], kGreys[i]};
  std::size_t next = 32;
  for (const Levels& levels : kWheelLevels) {
    for (std::size_t hue = 0; hue < 24; ++hue) table[next++] = WheelColour(levels, hue);
  }
  // Entries 248 to 255 stay black.
  return table;
}

}  // namespace

const DacTable& DefaultDacTable() {
  static const DacTable table = MakeDefaultTable();
  return table;
}

void Dac::WriteData(std::uint8_t value) {
  DacEntry& entry = entries_[write_index_];
  std::uint8_t* parts[3] = {&entry.red, &entry.green, &entry.blue};
  *parts[write_component_] = static_cast<std::uint8_t>(value & 0x3F);
  if (++write_component_ == 3) {
    write_component_ = 0;
    ++write_index_;
  }
}

std::uint8_t Dac::ReadData() {
  const DacEntry& entry = entries_[read_index_];
  const std::uint8_t parts[3] = {entry.red, entry.green, entry.blue};
  const std::uint8_t value = parts[read_component_];
  if (++read_component_ == 3) {
    read_component_ = 0;
    ++read_index_;
  }
  return value;
}

}  // namespace torvex::pc
