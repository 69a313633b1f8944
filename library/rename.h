#pragma once

#include <string>
#include <string_view>

#include "library/library.h"

namespace torvex::library {

enum class RenameOutcome {
  kRenamed,
  kNotThere,     // the slot does not hold the picture expected (any more)
  kNameTaken,    // another slot holds the new name
  kNameRefused,  // the new name is not one ADD could give
};

struct RenameResult {
  RenameOutcome outcome = RenameOutcome::kNotThere;
  std::string reason;  // kNameRefused: why the name is refused
  int slot = 0;        // kRenamed: the picture's slot in the index as saved (sorted by name);
                       // kNameTaken: the slot that holds the name
};

// Gives the picture in slot `slot`, expected to be called `expected`, the name `new_name`
// (upper-cased as a command word is, then held to ADD's name rules). Only the index changes: the
// picture's bytes stay where they are, and the index, sorted by name as every run saves it, is
// committed through the store (under the library's lock, through its journal), so that a stop at
// any point leaves the old index or the new one. The slot and the name are checked once the lock
// is held, against the index as it stands then.
RenameResult RenamePicture(LibraryState& library, int slot, std::string_view expected,
                           std::string_view new_name);

}  // namespace torvex::library
