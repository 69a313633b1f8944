/*
 * Draws every picture of one library onto a contact sheet and writes it as a PNG, reporting each
 * failure on standard error and in the exit code.
 */
#include "app/qarres/outputs.h"
#include "app/qarres/qarres.h"

namespace torvex::qarres {

int RunSheet(const Io& io, const Options& options) {
  if (options.operands.size() != 1 || !options.output) {
    io.Error("sheet", "needs one LIBRARY and -o FILE.png (see qarres sheet --help)");
    return kExitUsage;
  }
  OpenedView opened(PlaceOf(options.operands[0]));
  if (!OpenIndexedView(io, opened)) return kExitRefused;
  const std::optional<bmp::GamePalette> palette = FindPalette(io, options, &opened.place);
  if (!palette) return kExitRefused;

  const SheetFile sheet = DrawSheet(opened.view, options.scale, *palette);
  int code = kExitOk;
  for (const std::string& name : sheet.damaged) {
    io.Error(opened.place.shown + ": " + name, "cannot be drawn: its data is damaged");
    // A damaged picture does not stop the run: the sheet is still written, but the exit code says
    // that something was refused.
    code = kExitRefused;
  }
  // Tested before writing, since bytes is empty in this case.
  if (!sheet.too_large.empty()) {
    io.Error(*options.output, sheet.too_large);
    return kExitRefused;
  }
  std::string reason;
  if (!WriteWholeFile(*options.output, sheet.bytes, reason)) {
    io.Error(*options.output, reason);
    return kExitRefused;
  }
  return code;
}

}  // namespace torvex::qarres
