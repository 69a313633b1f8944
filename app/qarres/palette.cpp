/*
 * Writes the game palette to a file, as GIMP palette text or as a one-row indexed PNG, with the
 * ending of the output name choosing between them.
 */
#include <cstdio>

#include "app/qarres/image_files.h"
#include "app/qarres/qarres.h"

namespace torvex::qarres {

int RunPalette(const Io& io, const Options& options) {
  // A missing -o becomes an empty name, which has neither ending and so falls into the usage error
  // below. Only all-lower or all-upper endings match; "x.Png" is refused.
  const std::string target = options.output.value_or("");
  const bool gpl = target.ends_with(".gpl") || target.ends_with(".GPL");
  const bool png = target.ends_with(".png") || target.ends_with(".PNG");
  if (!options.operands.empty() || (!gpl && !png)) {
    io.Error("palette", "needs -o FILE.gpl or -o FILE.png (see qarres palette --help)");
    return kExitUsage;
  }
  // This command takes no library, so there is no place to pass for the search beside one.
  const std::optional<bmp::GamePalette> palette = FindPalette(io, options, nullptr);
  if (!palette) return kExitRefused;

  std::vector<std::uint8_t> bytes;
  if (gpl) {
    std::string text = "GIMP Palette\nName: QARVGA\nColumns: 16\n#\n";
    // The longest line, with three-digit colours and a 20-digit index, is 39 characters and fits.
    char line[64];
    for (std::size_t i = 0; i < palette->PaletteCount; ++i) {
      const bmp::PaletteEntry& entry = palette->entries[i];
      std::snprintf(line, sizeof line, "%3u %3u %3u\tIndex %zu\n", unsigned{entry.red},
                    unsigned{entry.green}, unsigned{entry.blue}, i);
      text += line;
    }
    bytes.assign(text.begin(), text.end());
  } else {
    // One pixel per colour, in index order: the map that convert -remap takes.
    std::vector<std::uint8_t> strip(palette->PaletteCount);
    // Pixel i holds index i, so reading the row from left to right gives the palette in order.
    for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<std::uint8_t>(i);
    IndexedRows rows;
    rows.width = palette->PaletteCount;
    rows.height = 1;
    rows.stride = strip.size();
    rows.bytes = strip;
    bytes = EncodeIndexedPng(rows, *palette);
  }
  std::string reason;
  if (!WriteWholeFile(target, bytes, reason)) {
    io.Error(target, reason);
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace torvex::qarres
