#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace torvex::pc {

// One entry of the colour DAC: 6-bit components.
struct DacEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const DacEntry&) const = default;
};

using DacTable = std::array<DacEntry, 256>;

// The 256 colours a VGA BIOS loads into the DAC whenever it sets a mode: the 16 EGA colours, 16
// greys, then 24 hues at three saturations for each of three intensities, and black to the end.
const DacTable& DefaultDacTable();

// The colour DAC behind ports 3C7h (read index), 3C8h (write index) and 3C9h (data). Each index
// takes red, green and blue in turn, then moves on to the next entry by itself.
class Dac {
 public:
  Dac() { LoadDefaults(); }

  void SetWriteIndex(std::uint8_t index) {
    write_index_ = index;
    write_component_ = 0;
  }
  void SetReadIndex(std::uint8_t index) {
    read_index_ = index;
    read_component_ = 0;
  }
  std::uint8_t WriteIndex() const { return write_index_; }
  // The DAC keeps six bits of each component.
  void WriteData(std::uint8_t value);
  std::uint8_t ReadData();

  void LoadDefaults() { entries_ = DefaultDacTable(); }
  std::span<const DacEntry, 256> Entries() const { return entries_; }

 private:
  DacTable entries_{};
  std::uint8_t write_index_ = 0, read_index_ = 0;
  int write_component_ = 0, read_component_ = 0;
};

}  // namespace torvex::pc
