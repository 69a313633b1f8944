#include "library/store.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/byte_io.h"

namespace torvex::library {

using dos::CheckIo;
using dos::DosError;
using dos::DosFile;
using dos::FileIdentity;
using dos::Halt;
using dos::LockKind;

namespace {

// The journal: a magic word, the size of the library when it was written, the index the library
// held and the one about to replace it, and a sum over all of that. A journal whose sum does not
// match was cut short before the index was touched, and is dropped; one whose indexes the
// library's index is not a mixture of belongs to another file, and is dropped too.
constexpr std::uint32_t kJournalMagic = 0x4A584F54;  // "TOXJ"
constexpr std::size_t kJournalHeader = 4 + 8;
constexpr std::size_t kJournalSize = kJournalHeader + 2 * kIndexSize + 4;

std::uint32_t Fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

constexpr auto kLockPoll = std::chrono::milliseconds(10);

bool Exists(LibraryState& library, std::string_view name, FileIdentity* identity = nullptr) {
  FileIdentity found;
  bool exists = false;
  CheckIo(library.files.StatExact(name, found, exists));
  if (identity != nullptr) *identity = found;
  return exists;
}

// Waits as long as `try_take` finds the lock taken by another run. The first wait is said on
// standard error, naming `name`; Ctrl-C ends it like any other wait.
template <typename TryTake>
void WaitFor(LibraryState& library, std::string_view name, TryTake try_take) {
  bool taken = false;
  CheckIo(try_take(taken));
  if (taken) return;
  Notice(library, name, "waiting for another run of the program to finish with it");
  while (!taken) {
    if (library.files.interrupted()) throw Halt::RunTimeError(DosError::kInterrupted);
    std::this_thread::sleep_for(kLockPoll);
    CheckIo(try_take(taken));
  }
}

void WaitForLock(LibraryState& library, DosFile& file, LockKind kind, std::string_view name) {
  WaitFor(library, name, [&](bool& taken) { return file.TryLock(kind, taken); });
}

void WaitForDirectory(LibraryState& library) {
  WaitFor(library, kBackupName, [&](bool& taken) { return library.files.TryLockDirectory(taken); });
}

// True while the open file is still the one under the library's name.
bool StillUnderItsName(LibraryState& library) {
  FileIdentity open;
  FileIdentity named;
  CheckIo(library.file.Identify(open));
  return Exists(library, library.disk_name, &named) && named.SameFile(open);
}

std::vector<std::uint8_t> ReadIndexBytes(DosFile& file) {
  std::vector<std::uint8_t> bytes(kIndexSize);
  std::size_t count = 0;
  CheckIo(file.Seek(0));
  CheckIo(file.Read(bytes, count));
  bytes.resize(count);
  return bytes;
}

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A library that no run has finished with: an all-zero index with picture bytes behind it, as a
// removal of earlier versions of this program left it when it was stopped half way, and a backup
// beside it.
bool LooksHalfMade(LibraryState& library, std::span<const std::uint8_t> index) {
  if (index.size() != kIndexSize || !AllZero(index)) return false;
  FileIdentity identity;
  CheckIo(library.file.Identify(identity));
  return identity.size > static_cast<std::int64_t>(kIndexSize) && Exists(library, kBackupName);
}

bool LooksHalfMade(LibraryState& library) {
  return LooksHalfMade(library, ReadIndexBytes(library.file));
}

// `index`: the index bytes the open file holds.
bool NeedsRepair(LibraryState& library, std::span<const std::uint8_t> index) {
  return Exists(library, JournalName(library.disk_name)) ||
         Exists(library, OldCopyName(library.disk_name)) ||
         Exists(library, NewCopyName(library.disk_name)) || LooksHalfMade(library, index);
}

// A journal left by a run that stopped while it wrote an index: complete, it is written again
// (the write may have been cut); cut short itself, the index was never touched.
void FinishJournal(LibraryState& library) {
  const std::string journal_name = JournalName(library.disk_name);
  DosFile journal;
  std::vector<std::uint8_t> bytes(kJournalSize);
  std::size_t count = 0;
  if (library.files.Open(journal_name, journal) == DosError::kNone) {
    CheckIo(journal.Read(bytes, count));
    CheckIo(journal.Close());
  }
  bool applied = false;
  if (count == kJournalSize) {
    ByteReader in(bytes);
    const std::uint32_t magic = in.U32();
    const std::uint64_t size_low = in.U32();
    const std::uint64_t size = size_low | (static_cast<std::uint64_t>(in.U32()) << 32);
    const auto body = std::span<const std::uint8_t>(bytes).first(kJournalSize - 4);
    const auto old_index = body.subspan(kJournalHeader, kIndexSize);
    const auto new_index = body.subspan(kJournalHeader + kIndexSize, kIndexSize);
    ByteReader sum_in(std::span<const std::uint8_t>(bytes).last(4));
    FileIdentity identity;
    CheckIo(library.file.Identify(identity));
    const std::vector<std::uint8_t> current = ReadIndexBytes(library.file);
    bool mixture = current.size() == kIndexSize;
    for (std::size_t i = 0; mixture && i < kIndexSize; ++i) {
      mixture = current[i] == old_index[i] || current[i] == new_index[i];
    }
    if (magic == kJournalMagic && sum_in.U32() == Fnv1a(body) && mixture &&
        static_cast<std::uint64_t>(identity.size) >= size) {
      CheckIo(library.file.Seek(0));
      CheckIo(library.file.Write(new_index));
      CheckIo(library.file.Sync());
      applied = true;
    }
  }
  CheckIo(library.files.Remove(journal_name));
  Notice(library, library.disk_name,
         applied ? "finished writing the index that a stopped run had begun"
                 : "a stopped run had not yet begun to write its index; the index is as it was");
}

// The pictures of `backup` in slot order, as a removal copies them.
struct StoredRun {
  std::int64_t start;
  std::int64_t length;
};

// Whether the bytes behind the all-zero index are what a removal from `backup` copies, up to
// where it was stopped: every picture of the backup in slot order but one.
bool IsCutCompactionOf(DosFile& library_file, std::int64_t library_size, DosFile& backup) {
  std::vector<std::uint8_t> index_bytes = ReadIndexBytes(backup);
  if (index_bytes.size() != kIndexSize) return false;
  LibraryIndex index;
  DecodeIndex(std::span<const std::uint8_t, kIndexSize>(index_bytes.data(), kIndexSize), index);
  std::vector<StoredRun> runs;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (!NameIsValid(index[slot].Name)) return false;
    if (index[slot].Clen != 0) runs.push_back({index[slot].Start, index[slot].Clen});
  }
  if (runs.empty()) return false;
  std::int64_t at = kIndexSize;
  bool skipped = false;
  std::vector<std::uint8_t> mine;
  std::vector<std::uint8_t> theirs;
  for (const StoredRun& run : runs) {
    if (at >= library_size) break;
    const std::int64_t length = std::min(run.length, library_size - at);
    mine.resize(static_cast<std::size_t>(length));
    theirs.resize(static_cast<std::size_t>(length));
    if (run.start < 0 || library_file.Seek(at) != DosError::kNone ||
        library_file.ReadExact(mine) != DosError::kNone ||
        backup.Seek(run.start) != DosError::kNone || backup.ReadExact(theirs) != DosError::kNone) {
      return false;
    }
    if (mine == theirs) {
      at += length;
    } else if (!skipped) {
      skipped = true;  // the picture that was being removed
    } else {
      return false;
    }
  }
  return at == library_size;
}

// Puts the backup's bytes, whole, under the library's name, keeping the backup.
void RestoreFromBackup(LibraryState& library, DosFile& backup) {
  const std::string copy_name = NewCopyName(library.disk_name);
  CheckIo(library.files.Remove(copy_name));
  DosFile copy;
  CheckIo(library.files.CreateExclusive(copy_name, copy));
  FileIdentity original;
  CheckIo(library.file.Identify(original));
  CheckIo(copy.TakeOwnershipOf(original));
  FileIdentity backup_identity;
  CheckIo(backup.Identify(backup_identity));
  CheckIo(copy.AppendFrom(backup, 0, backup_identity.size));
  CheckIo(copy.Sync());
  bool taken = false;
  CheckIo(copy.TryLock(LockKind::kExclusive, taken));
  CheckIo(library.files.Replace(copy_name, library.disk_name));
  CheckIo(library.files.SyncDirectory());
  library.file.Unlock();
  CheckIo(library.file.Close());
  library.file = std::move(copy);
}

void RepairHalfMade(LibraryState& library) {
  DosFile backup;
  if (library.files.Open(kBackupName, backup) != DosError::kNone) return;
  FileIdentity identity;
  CheckIo(library.file.Identify(identity));
  if (!IsCutCompactionOf(library.file, identity.size, backup)) return;
  RestoreFromBackup(library, backup);
  Notice(library, library.disk_name,
         "its index was empty after a removal that was stopped half way; put back the library "
         "as it was from " +
             std::string(kBackupName));
}

// Requires the library's lock. Finishes or undoes what a stopped run left beside the library.
void RepairLibrary(LibraryState& library) {
  const std::string& name = library.disk_name;
  if (Exists(library, JournalName(name))) FinishJournal(library);
  const std::string old_name = OldCopyName(name);
  const std::string new_name = NewCopyName(name);
  FileIdentity old_copy;
  const bool has_old = Exists(library, old_name, &old_copy);
  const bool has_new = Exists(library, new_name);
  if (has_old || has_new) {
    WaitForDirectory(library);
    FileIdentity current;
    CheckIo(library.file.Identify(current));
    if (has_old && !old_copy.SameFile(current)) {
      // The rebuilt library was already in place: the old file only had to become the backup.
      CheckIo(library.files.Replace(old_name, std::string(kBackupName)));
      Notice(library, name,
             "finished a removal that a stopped run had begun; the library as it was is " +
                 std::string(kBackupName));
    } else {
      if (has_old) CheckIo(library.files.Remove(old_name));
      Notice(library, name,
             "a removal that a stopped run had begun is undone; the library is as it was");
    }
    if (has_new) CheckIo(library.files.Remove(new_name));
    CheckIo(library.files.SyncDirectory());
    library.files.UnlockDirectory();
  }
  if (LooksHalfMade(library)) RepairHalfMade(library);
}

// With the library's name missing: a removal that could not link the file (FAT) had moved it
// aside when it was stopped; it is put back.
bool RestoreMissing(LibraryState& library, std::string_view name) {
  const std::string old_name = OldCopyName(name);
  if (!Exists(library, old_name)) return false;
  WaitForDirectory(library);
  const bool restored = Exists(library, old_name) && !Exists(library, name);
  if (restored) {
    CheckIo(library.files.Replace(old_name, name));
    CheckIo(library.files.Remove(NewCopyName(name)));
    CheckIo(library.files.SyncDirectory());
    Notice(library, name,
           "a removal that a stopped run had begun is undone; the library is as it was");
  }
  library.files.UnlockDirectory();
  return restored;
}

// A library that is not there is made: 24600 zero bytes, which appear under the name whole.
void CreateLibraryFile(LibraryState& library, const std::string& name) {
  WaitForDirectory(library);
  std::string on_disk;
  bool exists = false;
  CheckIo(library.files.Locate(name, on_disk, exists));
  if (!exists) {
    const std::string copy_name = NewCopyName(name);
    CheckIo(library.files.Remove(copy_name));
    DosFile created;
    CheckIo(library.files.CreateExclusive(copy_name, created));
    const std::vector<std::uint8_t> empty_index(kIndexSize);
    CheckIo(created.Write(empty_index));
    CheckIo(created.Sync());
    CheckIo(created.Close());
    bool unsupported = false;
    const DosError linked = library.files.Link(copy_name, name, unsupported);
    if (linked == DosError::kNone) {
      CheckIo(library.files.Remove(copy_name));
    } else if (unsupported) {
      CheckIo(library.files.Replace(copy_name, name));
    } else {
      (void)library.files.Remove(copy_name);
      CheckIo(linked);
    }
    CheckIo(library.files.SyncDirectory());
    Notice(library, name,
           "no library of that name here, so a new, empty one was made: " +
               (library.files.current_dir() / name).string());
  }
  library.files.UnlockDirectory();
}

// Opens the file under the library's name, making it when there is none.
void OpenByName(LibraryState& library) {
  std::string on_disk;
  bool exists = false;
  CheckIo(library.files.Locate(library.current_name, on_disk, exists));
  if (!exists && RestoreMissing(library, on_disk)) exists = true;
  if (!exists) {
    CreateLibraryFile(library, library.current_name);
    CheckIo(library.files.Locate(library.current_name, on_disk, exists));
  }
  library.disk_name = on_disk;
  CheckIo(library.files.Open(library.disk_name, library.file));
}

// Holds `kind` of lock on the file that is under the library's name now, repaired; loads its
// index when `load` is set or when it is not what this run last saw.
void Synchronize(LibraryState& library, LockKind kind, bool load) {
  std::vector<std::uint8_t> on_disk;
  for (;;) {
    if (!library.file.is_open()) {
      OpenByName(library);
      load = true;
    }
    WaitForLock(library, library.file, kind, library.disk_name);
    if (!StillUnderItsName(library)) {
      library.file.Unlock();
      CheckIo(library.file.Close());
      continue;
    }
    on_disk = ReadIndexBytes(library.file);
    if (NeedsRepair(library, on_disk)) {
      if (kind == LockKind::kShared) {
        kind = LockKind::kExclusive;
        WaitForLock(library, library.file, kind, library.disk_name);
        if (!StillUnderItsName(library)) continue;
      }
      RepairLibrary(library);
      load = true;
      if (!StillUnderItsName(library)) {
        library.file.Unlock();
        CheckIo(library.file.Close());
        continue;
      }
    }
    break;
  }
  if (load || on_disk != library.disk_index) LoadIndex(library);
}

}  // namespace

namespace {

// ".NAME.torvex-SUFFIX", put together piece by piece (GCC 12 sees a false overlap in a leading
// "." + std::string).
std::string Beside(std::string_view disk_name, std::string_view suffix) {
  std::string name;
  name.reserve(disk_name.size() + suffix.size() + 9);
  name += '.';
  name += disk_name;
  name += ".torvex-";
  name += suffix;
  return name;
}

}  // namespace

std::string NewCopyName(std::string_view disk_name) { return Beside(disk_name, "new"); }
std::string OldCopyName(std::string_view disk_name) { return Beside(disk_name, "old"); }
std::string JournalName(std::string_view disk_name) { return Beside(disk_name, "journal"); }

void Notice(LibraryState& library, std::string_view name, std::string_view text) {
  std::string line = "torvex: " + std::string(name) + ": " + std::string(text) + "\n";
  if (library.notices != nullptr) {
    *library.notices += line;
    return;
  }
  // The console hands over what standard output holds first, and escapes the name on a terminal.
  library.console.Report(name, text);
}

void AttachLibrary(LibraryState& library) {
  library.held = false;
  library.data_unsynced = false;
  library.disk_index.clear();
  Synchronize(library, LockKind::kShared, /*load=*/true);
  library.file.Unlock();
}

void HoldLibrary(LibraryState& library) {
  if (library.held) return;
  Synchronize(library, LockKind::kExclusive, /*load=*/false);
  library.held = true;
}

void ShareLibrary(LibraryState& library) {
  if (!library.held) return;
  // In the form the end of the run saves it, as every index this program leaves on disk.
  if (library.index_describes_file) {
    LibraryIndex saved = library.index;
    NameAndSortIndex(saved);
    CommitIndex(library, IndexBytes(saved));
  }
  ReleaseLibrary(library);
}

void ReleaseLibrary(LibraryState& library) noexcept {
  if (library.held) library.file.Unlock();
  library.held = false;
}

bool MayWriteBack(LibraryState& library) {
  if (library.held) return true;
  bool taken = false;
  CheckIo(library.file.TryLock(LockKind::kExclusive, taken));
  if (!taken) return false;
  if (StillUnderItsName(library) && ReadIndexBytes(library.file) == library.disk_index) {
    library.held = true;
    return true;
  }
  library.file.Unlock();
  return false;
}

void CommitIndex(LibraryState& library, std::span<const std::uint8_t> bytes) {
  if (library.data_unsynced) {
    CheckIo(library.file.Sync());
    library.data_unsynced = false;
  }
  if (std::equal(bytes.begin(), bytes.end(), library.disk_index.begin(),
                 library.disk_index.end())) {
    return;
  }
  FileIdentity identity;
  CheckIo(library.file.Identify(identity));
  std::vector<std::uint8_t> journal_bytes(kJournalSize);
  ByteWriter out(journal_bytes);
  out.U32(kJournalMagic);
  out.U32(static_cast<std::uint32_t>(identity.size));
  out.U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(identity.size) >> 32));
  out.Bytes(ReadIndexBytes(library.file));
  out.Bytes(bytes);
  out.U32(Fnv1a(std::span<const std::uint8_t>(journal_bytes).first(kJournalSize - 4)));

  const std::string journal_name = JournalName(library.disk_name);
  CheckIo(library.files.Remove(journal_name));
  DosFile journal;
  CheckIo(library.files.CreateExclusive(journal_name, journal));
  CheckIo(journal.Write(journal_bytes));
  CheckIo(journal.Sync());
  CheckIo(journal.Close());
  CheckIo(library.files.SyncDirectory());

  CheckIo(library.file.Seek(0));
  CheckIo(library.file.Write(bytes));
  CheckIo(library.file.Sync());
  CheckIo(library.files.Remove(journal_name));
  library.disk_index.assign(bytes.begin(), bytes.end());
}

void CheckBackupReplaceable(LibraryState& library) {
  const DosError refused = library.files.MayDelete(kBackupName);
  if (refused != DosError::kFileNotFound) CheckIo(refused);
}

DosFile BeginNewCopy(LibraryState& library, std::span<const std::uint8_t> index,
                     std::int64_t size) {
  const std::string copy_name = NewCopyName(library.disk_name);
  CheckIo(library.files.Remove(copy_name));
  DosFile copy;
  CheckIo(library.files.CreateExclusive(copy_name, copy));
  // Nobody else knows the file yet, so its lock is free; it is ours before it takes the name.
  bool taken = false;
  CheckIo(copy.TryLock(LockKind::kExclusive, taken));
  FileIdentity original;
  CheckIo(library.file.Identify(original));
  CheckIo(copy.TakeOwnershipOf(original));
  // Without syncs, blocks set aside now are not left for the file system to allocate and write
  // out when the copy is renamed over the library, which it does for a file never synced. With
  // them there is nothing left to flush by then, and blocks set aside would only cost the Sync
  // the work of marking them written.
  if (!library.files.durable()) copy.Reserve(size);
  CheckIo(copy.Write(index));
  return copy;
}

void PutNewCopyInPlace(LibraryState& library, DosFile& copy, std::span<const std::uint8_t> index) {
  const std::string& name = library.disk_name;
  const std::string copy_name = NewCopyName(name);
  const std::string old_name = OldCopyName(name);
  CheckIo(copy.Sync());
  WaitForDirectory(library);
  std::string backup_on_disk;
  bool backup_exists = false;
  CheckIo(library.files.Locate(kBackupName, backup_on_disk, backup_exists));
  // The backup that is replaced is freed after the run has moved on, not while it waits.
  if (backup_exists) library.files.KeepPastLastName(backup_on_disk);
  // The old file gets a second name first, so that the library's name never stands empty; where
  // the file system has no hard links, it is moved aside, and the next run puts it back should
  // the run stop before the copy takes its place.
  CheckIo(library.files.Remove(old_name));
  bool unsupported = false;
  const DosError linked = library.files.Link(name, old_name, unsupported);
  if (linked != DosError::kNone) {
    if (!unsupported) CheckIo(linked);
    CheckIo(library.files.Replace(name, old_name));
  }
  CheckIo(library.files.Replace(copy_name, name));
  library.removal_in_place = true;
  CheckIo(library.files.Replace(old_name, std::string(kBackupName)));
  // A backup spelt otherwise is replaced too, as deleting it would have done.
  if (backup_exists && backup_on_disk != kBackupName) {
    CheckIo(library.files.Remove(backup_on_disk));
  }
  CheckIo(library.files.SyncDirectory());
  // The directory's lock goes first: the process that frees the old backup takes no copy of it.
  library.files.UnlockDirectory();
  library.files.FreeKeptInBackground();

  library.file.Unlock();
  CheckIo(library.file.Close());
  library.file = std::move(copy);
  CheckIo(library.file.Identify(library.identity));
  library.disk_index.assign(index.begin(), index.end());
  library.data_unsynced = false;
}

void ClearAwayAfterStop(LibraryState& library) {
  if (library.disk_name.empty()) return;
  bool taken = false;
  CheckIo(library.files.TryLockDirectory(taken));
  if (!taken) return;
  library.files.UnlockDirectory();
  // The file open may be the old one, now under the other name; repair looks at the name.
  std::string on_disk;
  bool exists = false;
  CheckIo(library.files.Locate(library.disk_name, on_disk, exists));
  if (!exists) {
    (void)RestoreMissing(library, library.disk_name);
    return;
  }
  DosFile current;
  CheckIo(library.files.Open(library.disk_name, current));
  library.file.Unlock();
  CheckIo(library.file.Close());
  library.file = std::move(current);
  bool locked = false;
  CheckIo(library.file.TryLock(LockKind::kExclusive, locked));
  if (!locked) return;
  if (Exists(library, JournalName(library.disk_name)) ||
      Exists(library, OldCopyName(library.disk_name)) ||
      Exists(library, NewCopyName(library.disk_name))) {
    RepairLibrary(library);
  }
}

}  // namespace torvex::library
