/*
 * Runs the check command: opens one library, collects its problems and prints them as text or as
 * one JSON document. The report is built whole in memory and written once at the end, and the exit
 * code follows from whether the problem list is empty, whichever form was asked for.
 */
#include "app/qarres/json.h"
#include "app/qarres/qarres.h"

namespace torvex::qarres {

int RunCheck(const Io& io, const Options& options) {
  if (options.operands.size() != 1) {
    io.Error("check", "needs one LIBRARY (see qarres check --help)");
    return kExitUsage;
  }
  OpenedView opened(PlaceOf(options.operands[0]));
  if (!OpenView(io, opened)) return kExitRefused;
  const LibraryPlace& place = opened.place;
  dos::FileServices& files = opened.files;
  library::LibraryView& view = opened.view;
  const std::vector<library::LibraryProblem> problems = library::CheckLibrary(files, view);
  int pictures = 0;
  // Without an index there are no slots to count, so the number stays 0. Slot 0 is skipped, and a
  // slot whose Clen is 0 counts as empty.
  if (view.has_index) {
    for (int slot = 1; slot <= library::kLastSlot; ++slot) {
      if (view.index[static_cast<std::size_t>(slot)].Clen != 0) ++pictures;
    }
  }

  std::string text;
  if (options.json) {
    text = "{\"library\": " + JsonString(place.shown) +
           ", \"whole\": " + (problems.empty() ? "true" : "false") +
           ", \"pictures\": " + std::to_string(pictures) + ", \"problems\": [";
    for (std::size_t i = 0; i < problems.size(); ++i) {
      text += std::string(i == 0 ? "\n  " : ",\n  ") +
              "{\"slot\": " + std::to_string(problems[i].slot) +
              ", \"kind\": " + JsonString(problems[i].kind) +
              ", \"text\": " + JsonString(problems[i].text) + "}";
    }
    text += problems.empty() ? "]}\n" : "\n]}\n";
  } else {
    for (const library::LibraryProblem& problem : problems) {
      text += place.shown + ": ";
      // Slot 0 stands for a problem with no slot of its own, so its line carries no slot number.
      if (problem.slot != 0) text += "slot " + std::to_string(problem.slot) + ": ";
      text += problem.text + "\n";
    }
    text += place.shown + ": " +
            (problems.empty()
                 ? "whole, " + std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures")
                 : std::to_string(problems.size()) +
                       (problems.size() == 1 ? " problem" : " problems")) +
            "\n";
  }
  io.Out(text);
  return problems.empty() ? kExitOk : kExitRefused;
}

}  // namespace torvex::qarres
