/*
 * Checks the new name before taking the library's lock, then the slot and any clash under it, so a
 * refusal returns before the index is renamed or saved.
 */
#include "library/rename.h"

#include "library/names.h"

namespace torvex::library {

RenameResult RenamePicture(LibraryState& library, int slot, std::string_view expected,
                           std::string_view new_name) {
  RenameResult result;
  const std::string name = UpperCase(new_name);
  result.reason = PictureNameRefusal(name);
  if (!result.reason.empty()) {
    result.outcome = RenameOutcome::kNameRefused;
    return result;
  }
  // Another run may have changed the library since this one read it.
  HoldLibrary(library);
  // The range test comes first because it guards the subscripts after it.
  if (slot < 1 || slot > kLastSlot || library.index[slot].Clen == 0 ||
      library.index[slot].Name.view() != expected) {
    result.outcome = RenameOutcome::kNotThere;
    return result;
  }
  // The slot itself is skipped, so a picture may be given the name it already has.
  for (int other = 1; other <= kLastSlot; ++other) {
    if (other != slot && library.index[other].Clen != 0 &&
        library.index[other].Name.view() == name) {
      result.outcome = RenameOutcome::kNameTaken;
      result.slot = other;
      return result;
    }
  }
  library.index.Rename(static_cast<std::size_t>(slot), name);
  SaveIndex(library);
  result.outcome = RenameOutcome::kRenamed;
  // The save sorts by name, so the picture may have moved from `slot`; the clash check above makes
  // its name enough to find it.
  for (int at = 1; at <= kLastSlot && result.slot == 0; ++at) {
    if (library.index[at].Clen != 0 && library.index[at].Name.view() == name) result.slot = at;
  }
  return result;
}

}  // namespace torvex::library
