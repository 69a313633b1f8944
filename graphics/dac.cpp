/*
 * Loads a palette file into the VGA colour registers through the I/O ports. The count is checked
 * and the whole table read before the first port write, so a file that cannot be opened or counts
 * too many colours leaves the registers as they were.
 */
#include "graphics/dac.h"

#include <array>
#include <span>

#include "bmp/palette_file.h"
#include "platform/dos/dos_error.h"

namespace torvex::graphics {

void SetDacColor(pc::PcVideo& pc, std::uint16_t index, std::uint16_t red, std::uint16_t green,
                 std::uint16_t blue) {
  // The DAC takes the index once, then three data writes in the order red, green, blue; the order
  // must be kept.
  pc.OutByte(pc::port::kDacWriteIndex, static_cast<std::uint8_t>(index));
  pc.OutByte(pc::port::kDacData, static_cast<std::uint8_t>(red));
  pc.OutByte(pc::port::kDacData, static_cast<std::uint8_t>(green));
  pc.OutByte(pc::port::kDacData, static_cast<std::uint8_t>(blue));
}

bool LoadDacPalette(pc::PcVideo& pc, dos::FileServices& files, std::string_view name) {
  dos::DosFile file;
  if (files.Open(name, file) != dos::DosError::kNone) return false;

  std::array<std::uint8_t, bmp::kPaletteCountSize> count_bytes{};
  dos::CheckIo(file.ReadExact(count_bytes));
  const std::uint16_t count = bmp::ParsePaletteCount(count_bytes);
  if (count > kMaxDacEntries) {
    dos::CheckIo(file.Close());
    return false;
  }

  std::array<std::uint8_t, bmp::kColorEntrySize * kMaxDacEntries> table{};
  const auto read = std::span(table).first(bmp::kColorEntrySize * count);
  dos::CheckIo(file.ReadExact(read));
  std::array<bmp::PaletteEntry, kMaxDacEntries> entries{};
  bmp::ParsePaletteEntries(read, entries);
  for (std::uint16_t i = 0; i < count; ++i) {
    const bmp::PaletteEntry& entry = entries[i];
    // The DAC is given 6 bits a channel, so 255 becomes 63 and 4 becomes 1.
    SetDacColor(pc, i, entry.red >> 2, entry.green >> 2, entry.blue >> 2);
  }
  dos::CheckIo(file.Close());
  return true;
}

}  // namespace torvex::graphics
