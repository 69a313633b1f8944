#include "bmp/palette.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/byte_io.h"

namespace torvex::bmp {

using dos::CheckIo;

namespace {

constexpr const char* kPaletteFileName = "QARVGA.PAL";
constexpr const char* kListingFileName = "PAL.TXT";

int Distance(const PaletteEntry& entry, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return std::abs(entry.red - red) + std::abs(entry.green - green) + std::abs(entry.blue - blue);
}

}  // namespace

void LoadGamePalette(dos::FileServices& files, dos::Console& out, GamePalette& palette) {
  dos::DosFile file;
  CheckIo(files.Open(kPaletteFileName, file));
  std::array<std::uint8_t, 2> count_bytes{};
  CheckIo(file.ReadExact(count_bytes));
  const auto count = static_cast<std::uint16_t>(count_bytes[0] | count_bytes[1] << 8);
  // The table has room for 256 entries and a search needs at least one, so any other count means
  // the file is not a palette; nothing of it is taken.
  if (count == 0 || count > kColorCount) {
    (void)file.Close();
    out.WriteLine(std::string(kPaletteFileName) + " declares " + std::to_string(count) +
                  " colours; a palette holds 1 to 256.");
    throw dos::Halt::Orderly();
  }
  std::vector<std::uint8_t> table(std::size_t{count} * kColorEntrySize);
  CheckIo(file.ReadExact(table));
  CheckIo(file.Close());

  palette.PaletteCount = count;
  ByteReader in(table);
  for (std::size_t i = 0; i < count; ++i) {
    PaletteEntry& entry = palette.entries[i];
    entry.blue = in.U8();
    entry.green = in.U8();
    entry.red = in.U8();
    entry.unused = in.U8();
  }

  std::string listing;
  listing.reserve(std::size_t{count} * 24);
  char line[64];
  for (std::size_t i = 0; i < count; ++i) {
    const PaletteEntry& entry = palette.entries[i];
    std::snprintf(line, sizeof line, "%4u%6u%6u%6u\r\n", static_cast<unsigned>(i),
                  unsigned{entry.red}, unsigned{entry.green}, unsigned{entry.blue});
    listing += line;
  }
  dos::DosFile text;
  CheckIo(files.Create(kListingFileName, text));
  CheckIo(text.Write(std::span(reinterpret_cast<const std::uint8_t*>(listing.data()),
                               listing.size())));
  CheckIo(text.Close());
}

BestFit FindBestFit(const GamePalette& palette, std::uint8_t red, std::uint8_t green,
                    std::uint8_t blue) {
  BestFit fit;
  int best = 0x7FFF;
  const std::size_t count = std::min<std::size_t>(palette.PaletteCount, kColorCount);
  for (std::size_t c = 0; c < count; ++c) {
    const int distance = Distance(palette.entries[c], red, green, blue);
    if (distance == 0) return {static_cast<std::uint8_t>(c), true};
    // Strictly less: of entries at equal distance the lowest index stays.
    if (distance < best) {
      best = distance;
      fit.index = static_cast<std::uint8_t>(c);
    }
  }
  return fit;
}

void RemapToGamePalette(const GamePalette& palette, ColorTable colors,
                        std::span<std::uint8_t> pixels, dos::Console& out) {
  std::array<std::uint8_t, kColorCount> color_map{};
  for (std::size_t i = 0; i < kColorCount; ++i) {
    const std::uint8_t blue = colors[i * kColorEntrySize];
    const std::uint8_t green = colors[i * kColorEntrySize + 1];
    const std::uint8_t red = colors[i * kColorEntrySize + 2];
    const BestFit fit = FindBestFit(palette, red, green, blue);
    if (fit.exact) {
      color_map[i] = fit.index;
      continue;
    }
    const auto color = static_cast<std::uint8_t>(i);
    const bool used = std::find(pixels.begin(), pixels.end(), color) != pixels.end();
    if (used) {
      const PaletteEntry& k = palette.entries[fit.index];
      out.WriteLine("**- Unable to MAP color #" + std::to_string(i) + " [" +
                    std::to_string(red) + "/" + std::to_string(green) + "/" +
                    std::to_string(blue) + "]");
      out.WriteLine("    Mapped in best-fit #" + std::to_string(fit.index) + "[" +
                    std::to_string(k.red) + "/" + std::to_string(k.green) + "/" +
                    std::to_string(k.blue) + "]");
      color_map[i] = fit.index;
    } else {
      out.WriteLine("**- Bogus color #" + std::to_string(i) + "(r=" + std::to_string(red) +
                    ",g=" + std::to_string(green) + ",b=" + std::to_string(blue) +
                    ") remapped to black.");
      color_map[i] = 0;
    }
  }
  for (std::uint8_t& pixel : pixels) pixel = color_map[pixel];
}

}  // namespace torvex::bmp
