#pragma once

#include <string>
#include <string_view>

#include "library/index.h"
#include "library/store.h"
#include "platform/dos/console.h"
#include "platform/dos/file_services.h"

namespace torvex::library {

// The open library of a run: its index in memory and the store that owns its file.
struct LibraryState {
  LibraryState(dos::FileServices& file_services, dos::Console& out)
      : files(file_services), console(out), store(file_services, out) {}

  dos::FileServices& files;
  dos::Console& console;
  Store store;
  PictureIndex index;        // the one in-memory index of the open library
  std::string current_name;  // CurrentLibraryName; empty while none is open
  // True while the in-memory index describes what the open file holds, so that writing it back
  // loses nothing. It is false while a removal is under way and after an index that failed to
  // load.
  bool index_describes_file = false;
};

// Makes `chosen_name` the open library: saves and closes the one open before, opens the chosen
// one (creating it with an empty index when it does not exist) and loads its index.
void OpenLibrary(LibraryState& library, std::string_view chosen_name);
// Reads and validates the index of the open file; stops the run on a short or bad index.
void LoadIndex(LibraryState& library);
// Before a change: the store takes the library for this run, and the index is brought up to date
// with what other runs did before.
void HoldLibrary(LibraryState& library);
// Before a wait that may last (a key): commits what this run changed and lets go of the lock, so
// that other runs can get at the library meanwhile.
void CommitAndRelease(LibraryState& library);
// Names slot 0, sorts the named slots and commits the whole index. The file stays open.
void SaveIndex(LibraryState& library);
// Commits the in-memory index as it stands, unsorted.
void WriteIndex(LibraryState& library);

// The stop of a run: when the open library's index still describes its file it is saved, as at
// the normal end of a run, whatever a removal left half done is cleared away, and the file is
// closed. A failure here is not reported again.
void WriteBackAfterStop(LibraryState& library) noexcept;
// The normal end of a run: save and close the open library, if any.
void CloseLibrary(LibraryState& library);

}  // namespace torvex::library
