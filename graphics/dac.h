#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/file_services.h"
#include "platform/pc/pc_video.h"
#include "platform/pc/ports.h"

namespace torvex::graphics {

// The reader's buffer holds 256 entries of 4 bytes; a palette file that claims more is refused.
inline constexpr std::uint16_t kMaxDacEntries = 256;

// Writes one DAC entry; only the low byte of each value is sent. The index goes out afresh for
// every entry, so nothing depends on the DAC stepping its index by itself.
void SetDacColor(pc::PcVideo& pc, std::uint16_t index, std::uint16_t red, std::uint16_t green,
                 std::uint16_t blue);

// Loads the palette file `name` (entry count, then blue, green, red, unused per entry) into the
// DAC, each 8-bit component cut to its top 6 bits. False when the file cannot be opened or claims
// more than 256 entries; the DAC is then untouched. A short file or a failing close stops the run.
bool LoadDacPalette(pc::PcVideo& pc, dos::FileServices& files, std::string_view name);

}  // namespace torvex::graphics
