#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/index.h"
#include "platform/dos/console.h"
#include "platform/dos/file_services.h"

// The library file on disk, owned by one `Store`: the only code that writes it. Every change keeps
// the file under the library's name a whole library (the old one or the new one) at every
// instant, and runs that share a library keep out of each other's way. ARCHITECTURE.md has the
// steps of each change, what a stop at each leaves on disk and the repair that handles it, and
// the locks and when each is held.
namespace torvex::library {

// The names that a change of library `disk_name` uses beside it. Each library has its own; they
// start with a dot so that directory listings pass over them.
std::string NewCopyName(std::string_view disk_name);  // the rebuilt library, until it is in place
std::string OldCopyName(std::string_view disk_name);  // the file as it was, until it is the backup
std::string JournalName(std::string_view disk_name);  // an index about to be written in place
// The journal that replaces the one marking an ADD into an empty library, until it takes its name.
std::string NextJournalName(std::string_view disk_name);
// The three of them: what a change that was stopped leaves beside the library.
std::array<std::string, 3> NamesBeside(std::string_view disk_name);
// Whether index bytes `index` of a library of `file_size` bytes are what a removal of earlier
// versions of this program left when it was stopped half way: an all-zero index with picture
// bytes behind it.
bool LooksHalfMade(std::span<const std::uint8_t> index, std::int64_t file_size);

// Waits as long as `try_take` finds a lock taken by another run, calling `on_wait` before the
// first wait; an interrupt of `files` ends the wait with kInterrupted.
dos::DosError WaitForLock(dos::FileServices& files,
                          const std::function<dos::DosError(bool& taken)>& try_take,
                          const std::function<void()>& on_wait);

// A run of bytes of the library file.
struct StoredSpan {
  std::int64_t start;
  std::int64_t length;
};

class Store {
 public:
  // Called while the store holds a lock, when the index in memory has to be read anew from
  // ReadIndex: at the open and when another run changed the library.
  using IndexLoad = std::function<void()>;

  Store(dos::FileServices& files, dos::Console& console) : files_(files), console_(console) {}

  // Opens library `name` (made anew, empty, when there is no such file), clears away what a
  // stopped run left, and loads the index under a shared lock that it lets go of again.
  void Open(std::string_view name, const IndexLoad& load);
  bool is_open() const { return file_.is_open(); }
  // Lets go of the lock, if held, and closes the file.
  void Close();
  // The same after a stop: the lock goes, and the file is closed without a report.
  void CloseAfterStop() noexcept;

  // Reads the index bytes of the open file (up to an index's worth) as the index that this run
  // last saw on disk.
  const std::vector<std::uint8_t>& ReadIndex();
  const std::vector<std::uint8_t>& disk_index() const { return disk_index_; }
  const std::string& disk_name() const { return disk_name_; }
  // The open file, for reading the pictures that the index names.
  dos::DosFile& file() { return file_; }
  dos::FileServices& files() { return files_; }

  // Before a change: takes the library's lock for this run (waiting for another run, and saying
  // so once), and loads the index when another run changed it since. A change begins here:
  // rewrite_in_place is false until its rewrite puts the new library under the name.
  void Hold(const IndexLoad& load);
  bool held() const { return held_; }
  // Lets go of the lock, if held.
  void Release() noexcept;
  // At the end of a run, whether the index in memory may be written back: it may while this run
  // holds the library; otherwise the lock is taken for this run when it is free at once and no
  // other run has changed the library since this one read it, and it may then.
  bool HoldIfUnchanged();

  // Appends a picture's stored bytes at the end of the file, which `start` receives; false, with
  // nothing written, when that is past `last_start`. Before the first append into a library
  // whose index on disk is all zero, a journal marks the size to go back to.
  bool Append(std::span<const std::uint8_t> stored, std::int64_t last_start, std::int64_t& start);
  // Writes `bytes` as the index, durably and so that a stop at any point leaves the old index or
  // the new one; the picture bytes appended before reach the disk first. Nothing is written when
  // the file already holds these bytes.
  void CommitIndex(std::span<const std::uint8_t> bytes);

  // Stops the run, before anything is changed, where a rewrite cannot be done: with the error
  // that deleting the backup would give, should the backup be a directory or read-only, or, with
  // a line that says why, where the library's name is a symbolic link (the rebuilt file would
  // take the link's place) or the directory takes no new entries.
  void CheckRewritable();
  // Rebuilds the library as index `index` followed by `spans` of the file as it is and then
  // `appended`, and puts it under the library's name, the file as it was becoming "BMPLIB.bak", in
  // an order whose every cut the next run repairs. The blocks of the backup it replaces are
  // freed in the background.
  void Rewrite(std::span<const std::uint8_t> index, const std::vector<StoredSpan>& spans,
               std::span<const std::uint8_t> appended);
  // Whether the latest rewrite's library has taken the name (and so is what a stop leaves).
  bool rewrite_in_place() const { return rewrite_in_place_; }

  // After a stop of a run that held the library: what a rewrite left half done is cleared away.
  void ClearAwayAfterStop();

  // A line of our own for standard error, under the program name the store's console carries.
  void Notice(std::string_view name, std::string_view text);
  // Collects the lines of Notice in `notices` rather than writing them (null: written again).
  void SendNoticesTo(std::string* notices) { notices_ = notices; }

 private:
  void OpenByName(std::string_view name);
  void SayWaiting(std::string_view name);
  bool RestoreMissing(std::string_view name);
  void CreateLibraryFile(std::string_view name);
  void LockCurrent(dos::LockKind kind, bool load, const IndexLoad& index_load);
  void WaitForFileLock(dos::DosFile& file, dos::LockKind kind, std::string_view name);
  void LockDirectory();
  bool StillUnderItsName();
  bool NameIsALink();
  bool Present(std::string_view name, dos::FileIdentity* identity = nullptr);
  bool LeftAlone(const std::string& name) const;
  void LeaveAlone(const std::string& name, std::string_view why);
  bool Leftover(const std::string& name, dos::FileIdentity* identity = nullptr);
  bool HalfMadeWithBackup(std::span<const std::uint8_t> index);
  bool NeedsRepair(std::span<const std::uint8_t> index);
  void Repair();
  void RepairHalfMade();
  void RestoreFromBackup(dos::DosFile& backup);
  bool SameBytes(const std::string& name, const dos::FileIdentity& current);
  std::optional<LibraryIndex> LoadableIndexOf(const std::string& name);
  std::vector<std::uint8_t> JournalOf(std::span<const std::uint8_t> bytes);
  void WriteJournal(std::span<const std::uint8_t> bytes);
  // Writes the journal of `bytes`; false, after a line, when the disk would not take it.
  bool JournalWritten(std::span<const std::uint8_t> bytes);
  // A write error of the library named, with what it means: a full disk says which file.
  dos::Halt NamedWriteError(const dos::Halt& halt, std::string meaning) const;
  enum class JournalFinding { kCutShort, kApplied, kDroppedAppend, kForeign };
  JournalFinding ApplyJournal(std::span<const std::uint8_t> bytes);
  void FinishJournal();
  void DropMarkedAppend();
  void PrepareAppend();
  void DecideJournal();
  dos::DosFile BeginNewCopy(std::span<const std::uint8_t> index, std::int64_t size);
  void PutNewCopyInPlace(dos::DosFile& copy, std::span<const std::uint8_t> index);

  dos::FileServices& files_;
  dos::Console& console_;
  dos::DosFile file_;
  std::string chosen_name_;               // the name the library was opened by
  std::string disk_name_;                 // the library's file name as spelt on disk
  std::vector<std::uint8_t> disk_index_;  // the index on disk as this run last read or wrote it
  dos::FileIdentity identity_;            // the file that `file_` is
  bool held_ = false;                     // this run holds the library's lock for a change
  bool data_unsynced_ = false;     // picture bytes appended since the file last reached the disk
  bool rewrite_in_place_ = false;  // the latest rewrite's library has taken the name
  // Whether an index can be written through a journal beside the library (the directory takes
  // new entries), decided when this run first takes the library for a change.
  bool journal_possible_ = true;
  // The journal beside the library marks an ADD into a library whose index is all zero, so that
  // a stop before the index names the new pictures drops their bytes again.
  bool append_marked_ = false;
  // Lines said once in a run, whatever library they concern.
  bool said_waiting_ = false;
  bool said_unprotected_ = false;
  // Files beside a library that this run found not to be its own and left alone, said once.
  std::vector<std::string> left_alone_;
  // Where the lines of Notice go; null: to standard error itself.
  std::string* notices_ = nullptr;
};

}  // namespace torvex::library
