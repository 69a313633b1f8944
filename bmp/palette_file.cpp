/*
 * Decodes palette bytes the caller has already read; the count is returned unchecked, so its range
 * is the caller's to judge.
 */
#include "bmp/palette_file.h"

#include <algorithm>

#include "platform/byte_io.h"

namespace torvex::bmp {

std::uint16_t ParsePaletteCount(std::span<const std::uint8_t, kPaletteCountSize> bytes) {
  ByteReader in(bytes);
  return in.U16();
}

void ParsePaletteEntries(std::span<const std::uint8_t> table, std::span<PaletteEntry> entries) {
  // Only whole entries count: 10 bytes give 10 / 4 = 2, and entries beyond that keep their old
  // values.
  const std::size_t count = std::min(table.size() / kColorEntrySize, entries.size());
  ByteReader in(table);
  for (std::size_t i = 0; i < count; ++i) {
    PaletteEntry& entry = entries[i];
    entry.blue = in.U8();
    entry.green = in.U8();
    entry.red = in.U8();
    // Must be read to bring the reader to the next entry's blue.
    entry.unused = in.U8();
  }
}

}  // namespace torvex::bmp
