#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "library/index.h"

// The library file on disk: how it is changed so that, at every instant and whatever stops a run,
// the file under the library's name is a whole library (the old one or the new one), and how
// runs that share a library keep out of each other's way.
//
// - An index is written in place only after its bytes are safe in a journal beside the library,
//   so a write cut short is finished by the next run. Picture bytes that ADD appends reach the
//   disk before the index that names them.
// - A removal builds the compacted library under a temporary name, makes it durable, and only
//   then puts it under the library's name, the old file becoming the backup.
// - The first run after a hard stop finds what it left and finishes or undoes it, with one line
//   on standard error that says what it did.
// - A run that changes a library holds an advisory lock on it (and on the directory while it
//   replaces the backup); readers take a shared lock only while they read the index; and no run
//   writes back an index over a change that another run made after it read its own.
namespace torvex::library {

// The names that a change of library `disk_name` uses beside it. Each library has its own; they
// start with a dot so that directory listings pass over them.
std::string NewCopyName(std::string_view disk_name);  // the rebuilt library, until it is in place
std::string OldCopyName(std::string_view disk_name);  // the file as it was, until it is the backup
std::string JournalName(std::string_view disk_name);  // an index about to be written in place

// Opens `library.current_name` (made anew, empty, when there is no such file), clears away what
// a stopped run left and loads the index.
void AttachLibrary(LibraryState& library);
// Before a change: takes the library's lock (waiting for another run, and saying so once), and
// brings the index up to date with what other runs did before.
void HoldLibrary(LibraryState& library);
// Before a wait that may last (a key): writes what this run changed and lets other runs at the
// library.
void ShareLibrary(LibraryState& library);
// Lets go of the lock, if held.
void ReleaseLibrary(LibraryState& library) noexcept;
// At the end of a run: whether the index in memory may be written back. It may while this run
// holds the library, and otherwise only when the lock is free at once and no other run has
// changed the library since this one read it.
bool MayWriteBack(LibraryState& library);

// Before ADD appends a picture: where the index on disk is all zero, a stop before the index
// names what is appended would leave a library that looks half made, so a journal beside the
// library first marks the size to go back to.
void PrepareAppend(LibraryState& library);
// Writes `bytes` as the index of the open library, durably and so that a stop at any point leaves
// the old index or the new one; the picture bytes appended before go to the disk first. Nothing is
// written when the file already holds these bytes.
void CommitIndex(LibraryState& library, std::span<const std::uint8_t> bytes);

// The file that a removal builds: opened under NewCopyName with the old file's permissions and
// owner, locked, and with room set aside for the `size` bytes it will hold. `index` is written at
// offset 0; the caller appends the pictures.
dos::DosFile BeginNewCopy(LibraryState& library, std::span<const std::uint8_t> index,
                          std::int64_t size);
// Puts the finished copy under the library's name and the file as it was under "BMPLIB.bak",
// in an order whose every cut the next run repairs. Afterwards `library.file` is the copy. The
// blocks of the backup it replaces are freed in the background.
void PutNewCopyInPlace(LibraryState& library, dos::DosFile& copy,
                       std::span<const std::uint8_t> index);
// Stops the run, before anything is changed, where a removal cannot be done: with the error that
// deleting the backup would give, should the backup be a directory or read-only, or, with a line
// that says why, where the library's name is a symbolic link (the rebuilt file would take the
// link's place) or the directory takes no new entries.
void CheckBackupReplaceable(LibraryState& library);

// After a stop of a run that held the library: what a removal left half done is cleared away.
void ClearAwayAfterStop(LibraryState& library);

// A line of our own for standard error, under the program name the library's console carries.
void Notice(LibraryState& library, std::string_view name, std::string_view text);

}  // namespace torvex::library
