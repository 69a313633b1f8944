/*
 * Lists the pictures of one library, either as a fixed-width table or as a JSON document. RunLs
 * opens the library, walks the slots in ascending order and has each used one examined for
 * wholeness. The text is gathered in full and goes out in a single call, so a library that does
 * not open leaves no partial listing.
 */
#include <cinttypes>
#include <cstdio>

#include "app/qarres/json.h"
#include "app/qarres/qarres.h"

namespace torvex::qarres {

int RunLs(const Io& io, const Options& options) {
  if (options.operands.size() != 1) {
    io.Error("ls", "needs one LIBRARY (see qarres ls --help)");
    return kExitUsage;
  }
  OpenedView opened(PlaceOf(options.operands[0]));
  if (!OpenIndexedView(io, opened)) return kExitRefused;
  const LibraryPlace& place = opened.place;
  library::LibraryView& view = opened.view;

  std::string text;
  if (options.json) {
    text = "{\"library\": " + JsonString(place.shown) +
           ", \"file_size\": " + std::to_string(view.file_size) + ", \"pictures\": [";
  } else {
    text = "Slot  Name          Width  Height      Start   Clen   Rlen    Chk  Whole\n";
  }
  bool first = true;
  char line[256];
  for (int slot = 1; slot <= library::kLastSlot; ++slot) {
    const library::IndexEntry& entry = view.index[static_cast<std::size_t>(slot)];
    // A Clen of 0 means the slot is free, so the slot numbers listed can have gaps.
    if (entry.Clen == 0) continue;
    const library::SlotState state = library::ExamineSlot(view, slot);
    const std::string name = library::EscapedName(entry.Name);
    if (options.json) {
      // The comma goes before every picture but the first, which leaves none trailing.
      text += std::string(first ? "\n  " : ",\n  ") + PictureJson(slot, entry, state.whole());
    } else {
      std::snprintf(line, sizeof line, "%4d  %-12s %6u  %6u  %9" PRId32 " %6u %6u %6u  %s\n", slot,
                    name.c_str(), unsigned{entry.Width}, unsigned{entry.Height}, entry.Start,
                    unsigned{entry.Clen}, unsigned{entry.Rlen}, unsigned{entry.Chk},
                    state.whole() ? "yes" : "no");
      text += line;
    }
    first = false;
  }
  // When no picture was listed, the array closes on its opening line as [].
  if (options.json) text += first ? "]}\n" : "\n]}\n";
  io.Out(text);
  return kExitOk;
}

}  // namespace torvex::qarres
