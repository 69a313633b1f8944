#include "graphics/dac.h"

#include <array>
#include <span>

#include "platform/dos/dos_error.h"

namespace torvex::graphics {

void SetDacColor(pc::PcVideo& pc, std::uint16_t index, std::uint16_t red, std::uint16_t green,
                 std::uint16_t blue) {
  pc.OutByte(kDacWriteIndexPort, static_cast<std::uint8_t>(index));
  pc.OutByte(kDacDataPort, static_cast<std::uint8_t>(red));
  pc.OutByte(kDacDataPort, static_cast<std::uint8_t>(green));
  pc.OutByte(kDacDataPort, static_cast<std::uint8_t>(blue));
}

bool LoadDacPalette(pc::PcVideo& pc, dos::FileServices& files, std::string_view name) {
  dos::DosFile file;
  if (files.Open(name, file) != dos::DosError::kNone) return false;

  std::array<std::uint8_t, 2> count_bytes{};
  dos::CheckIo(file.ReadExact(count_bytes));
  const std::uint16_t count =
      static_cast<std::uint16_t>(count_bytes[0] | (count_bytes[1] << 8));
  if (count > kMaxDacEntries) {
    dos::CheckIo(file.Close());
    return false;
  }

  std::array<std::uint8_t, 4 * kMaxDacEntries> entries{};
  dos::CheckIo(file.ReadExact(std::span(entries).first(4u * count)));
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &entries[4u * i];
    SetDacColor(pc, i, entry[2] >> 2, entry[1] >> 2, entry[0] >> 2);
  }
  dos::CheckIo(file.Close());
  return true;
}

}  // namespace torvex::graphics
