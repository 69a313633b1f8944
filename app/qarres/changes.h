#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "app/qarres/qarres.h"
#include "platform/dos/dos_error.h"

// The changes of one picture of a library that qarres rename and a server make: each a whole run
// over the library through its store (lock, journal, crash-safe rewrite), with what happened as a
// value and nothing written to standard output.
namespace torvex::qarres {

// A picture as the caller saw it: its slot and its name there (the index's bytes). Slot 0 stands
// for the first slot that holds the name once the library is held.
struct PictureAt {
  int slot = 0;
  std::string name;
};

enum class ChangeOutcome {
  kDone,
  kNoLibrary,    // no library file of that name (none is made), or not a regular file
  kNotThere,     // the slot does not hold that name (any more): another run changed the library
  kNameTaken,    // rename: another picture holds the new name
  kNameRefused,  // rename: the new name is not one ADD could give
  kStopped,      // the run stopped: an interrupt (the wait for the lock too), a failed operation
};

struct ChangeResult {
  ChangeOutcome outcome = ChangeOutcome::kStopped;
  std::string reason;  // kNoLibrary, kNameRefused, kStopped: why, in words for the person
  // kDone: the picture's slot afterwards (rename; the index is saved sorted by name) or the slot it
  // had (delete); kNameTaken: the slot that holds the name.
  int slot = 0;
  std::string name;  // kDone: the picture's name afterwards (rename) or the name removed (delete)
  std::optional<dos::Halt> stop;  // kStopped
  std::string notices;  // the store's lines for standard error (a repair, a wait for the lock)
};

// Renames `picture` to `new_name` (upper-cased, then held to ADD's name rules): an index change
// only, committed through the journal; the picture's bytes stay where they are.
ChangeResult RenameInLibrary(const LibraryPlace& place, const PictureAt& picture,
                             std::string_view new_name,
                             const volatile std::sig_atomic_t* interrupt);

// Removes `picture` as torvex DEL does: the library rebuilt without it, the file as it was kept as
// BMPLIB.bak beside it.
ChangeResult DeleteInLibrary(const LibraryPlace& place, const PictureAt& picture,
                             const volatile std::sig_atomic_t* interrupt);

}  // namespace torvex::qarres
