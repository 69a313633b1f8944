/*
 * Prints a row for each used slot from the index in memory, summing sizes on the way for the
 * totals and ratio; the library file is not read.
 */
#include <cinttypes>
#include <cstdio>
#include <string>

#include "library/commands.h"

namespace torvex::library {

void ListLibrary(LibraryState& library) {
  dos::Console& out = library.console;
  out.WriteLine("Num  Name       Start   Clen    Rlen    Chk");
  out.WriteLine("---  --------   ------  ------  ------  ------");
  std::int32_t count = 0;
  std::int32_t clen_sum = 0;
  std::int32_t rlen_sum = 0;
  char field[64];
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    const IndexEntry& entry = library.index[slot];
    // Rows keep their slot number, so free slots leave gaps in the Num column.
    if (entry.Clen == 0) continue;
    std::string line;
    std::snprintf(field, sizeof field, "%3d  ", slot);
    line += field;
    std::string name = out.Shown(entry.Name.view());
    // Pads to nine columns but never cuts, so a longer shown name pushes its numbers right.
    name.resize(std::max<std::size_t>(name.size(), 9), ' ');
    line += name;
    std::snprintf(field, sizeof field, "%8" PRId32 "%8u%8u%8u", entry.Start, unsigned{entry.Clen},
                  unsigned{entry.Rlen}, unsigned{entry.Chk});
    line += field;
    out.WriteLine(line);
    ++count;
    // At most 1024 * 65535 = 67107840, which fits 32 bits.
    clen_sum += entry.Clen;
    rlen_sum += entry.Rlen;
  }
  out.WriteLine("    --------           ------  ------");
  std::snprintf(field, sizeof field, "%8" PRId32 "           %6" PRId32 "%8" PRId32, count,
                clen_sum, rlen_sum);
  out.WriteLine(field);
  out.WriteLine();
  // 250 packed of 1000 unpacked bytes gives 25.00%; a zero sum would divide by zero.
  if (rlen_sum > 0) {
    std::snprintf(field, sizeof field, "Compression ratio: %.2f%%",
                  static_cast<double>(clen_sum) / static_cast<double>(rlen_sum) * 100.0);
    out.WriteLine(field);
  }
}

}  // namespace torvex::library
