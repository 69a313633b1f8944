/*
 * Writes the game palette to the file named by -o, as a GIMP palette or a PNG strip according to
 * the name's ending, and returns the exit code.
 */
#include "app/qarres/outputs.h"
#include "app/qarres/qarres.h"

namespace torvex::qarres {

int RunPalette(const Io& io, const Options& options) {
  const std::string target = options.output.value_or("");
  // Just these two spellings match: pal.Gpl is refused as a usage error.
  const bool gpl = target.ends_with(".gpl") || target.ends_with(".GPL");
  const bool png = target.ends_with(".png") || target.ends_with(".PNG");
  if (!options.operands.empty() || (!gpl && !png)) {
    io.Error("palette", "needs -o FILE.gpl or -o FILE.png (see qarres palette --help)");
    return kExitUsage;
  }
  const std::optional<bmp::GamePalette> palette = FindPalette(io, options, nullptr);
  if (!palette) return kExitRefused;
  std::string reason;
  if (!WriteWholeFile(target, gpl ? PaletteGpl(*palette) : PalettePng(*palette), reason)) {
    io.Error(target, reason);
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace torvex::qarres
