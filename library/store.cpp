#include "library/store.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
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

// The journal: a magic word, the size of the library when it was written, a sum over the bytes
// of the pictures that the new index names and the old one does not, the index the library held
// and the one about to replace it, and a sum over all of that. A journal whose sum does not match
// was cut short before the index was touched, and is dropped. One that the library does not
// match (its index no mixture of the two, the new pictures' bytes not those it was written for,
// the file shorter than it was) belongs to another file, and is left alone.
constexpr std::uint32_t kJournalMagic = 0x4B584F54;  // "TOXK"
constexpr std::size_t kJournalHeader = 4 + 8 + 4;
constexpr std::size_t kJournalSize = kJournalHeader + 2 * kIndexSize + 4;

std::uint32_t Fnv1a(std::span<const std::uint8_t> bytes, std::uint32_t hash = 2166136261u) {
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

// Waits as long as `try_take` finds the lock taken by another run. The first wait of the run is
// said on standard error, naming `name`; Ctrl-C ends it like any other wait.
template <typename TryTake>
void WaitFor(LibraryState& library, std::string_view name, TryTake try_take) {
  bool taken = false;
  CheckIo(try_take(taken));
  if (taken) return;
  if (!library.said_waiting) {
    Notice(library, name, "waiting for another run of the program to finish with it");
    library.said_waiting = true;
  }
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

// True while the open file is still the one under the library's name (the one it leads to, when
// the name is a symbolic link).
bool StillUnderItsName(LibraryState& library) {
  FileIdentity open;
  FileIdentity named;
  bool exists = false;
  CheckIo(library.file.Identify(open));
  CheckIo(library.files.StatThroughLink(library.disk_name, named, exists));
  return exists && named.SameFile(open);
}

bool NameIsALink(LibraryState& library) {
  FileIdentity identity;
  return Exists(library, library.disk_name, &identity) && identity.symbolic_link;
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

bool LeftAlone(const LibraryState& library, const std::string& name) {
  return std::find(library.left_alone.begin(), library.left_alone.end(), name) !=
         library.left_alone.end();
}

// Says once in a run that `name` is not what a stopped run of this library left, and is left
// alone: `why`.
void LeaveAlone(LibraryState& library, const std::string& name, std::string_view why) {
  if (LeftAlone(library, name)) return;
  library.left_alone.push_back(name);
  Notice(library, name, why);
}

// Whether a file a stopped run may have left is there, and not one already found to be another's.
bool Leftover(LibraryState& library, const std::string& name, FileIdentity* identity = nullptr) {
  return !LeftAlone(library, name) && Exists(library, name, identity);
}

// `index`: the index bytes the open file holds.
bool NeedsRepair(LibraryState& library, std::span<const std::uint8_t> index) {
  return Leftover(library, JournalName(library.disk_name)) ||
         Leftover(library, OldCopyName(library.disk_name)) ||
         Exists(library, NewCopyName(library.disk_name)) || LooksHalfMade(library, index);
}

LibraryIndex Decoded(std::span<const std::uint8_t> bytes) {
  LibraryIndex index;
  DecodeIndex(std::span<const std::uint8_t, kIndexSize>(bytes.data(), kIndexSize), index);
  return index;
}

// A sum over the bytes, in `file` of `size` bytes, of every picture that index `after` names and
// index `before` does not: the pictures a change of the index brings in, which a journal of
// another copy of the library would find different.
std::uint32_t NewPicturesSum(DosFile& file, std::int64_t size, std::span<const std::uint8_t> before,
                             std::span<const std::uint8_t> after) {
  const LibraryIndex old_index = Decoded(before);
  const LibraryIndex new_index = Decoded(after);
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (old_index[slot].Clen != 0) kept.emplace_back(old_index[slot].Start, old_index[slot].Clen);
  }
  std::sort(kept.begin(), kept.end());
  std::uint32_t sum = Fnv1a({});
  std::vector<std::uint8_t> bytes;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    const IndexEntry& entry = new_index[slot];
    const std::pair<std::int64_t, std::int64_t> span(entry.Start, entry.Clen);
    if (entry.Clen == 0 || std::binary_search(kept.begin(), kept.end(), span)) continue;
    if (span.first < static_cast<std::int64_t>(kIndexSize) || span.first + span.second > size) {
      continue;
    }
    bytes.resize(entry.Clen);
    CheckIo(file.Seek(entry.Start));
    CheckIo(file.ReadExact(bytes));
    sum = Fnv1a(bytes, sum);
  }
  return sum;
}

// The journal of `bytes` about to be written as the open library's index.
std::vector<std::uint8_t> JournalOf(LibraryState& library, std::span<const std::uint8_t> bytes) {
  FileIdentity identity;
  CheckIo(library.file.Identify(identity));
  const std::vector<std::uint8_t> current = ReadIndexBytes(library.file);
  std::vector<std::uint8_t> journal(kJournalSize);
  ByteWriter out(journal);
  out.U32(kJournalMagic);
  out.U32(static_cast<std::uint32_t>(identity.size));
  out.U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(identity.size) >> 32));
  out.U32(current.size() == kIndexSize ? NewPicturesSum(library.file, identity.size, current, bytes)
                                       : Fnv1a({}));
  out.Bytes(current);
  out.Bytes(bytes);
  out.U32(Fnv1a(std::span<const std::uint8_t>(journal).first(kJournalSize - 4)));
  return journal;
}

// Makes the journal of `bytes` durable beside the library.
void WriteJournal(LibraryState& library, std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint8_t> journal_bytes = JournalOf(library, bytes);
  const std::string journal_name = JournalName(library.disk_name);
  CheckIo(library.files.Remove(journal_name));
  DosFile journal;
  CheckIo(library.files.CreateExclusive(journal_name, journal));
  CheckIo(journal.Write(journal_bytes));
  CheckIo(journal.Sync());
  CheckIo(journal.Close());
  CheckIo(library.files.SyncDirectory());
}

enum class JournalFinding { kCutShort, kApplied, kDroppedAppend, kForeign };

// What a journal found beside the library is, and what the library makes of it; a journal of this
// library is applied.
JournalFinding ApplyJournal(LibraryState& library, std::span<const std::uint8_t> bytes) {
  if (AllZero(bytes)) return JournalFinding::kCutShort;  // made, and its bytes never reached it
  if (bytes.size() < 4) return JournalFinding::kForeign;
  ByteReader in(bytes);
  if (in.U32() != kJournalMagic) return JournalFinding::kForeign;
  if (bytes.size() != kJournalSize) return JournalFinding::kCutShort;
  const auto body = bytes.first(kJournalSize - 4);
  ByteReader sum_in(bytes.last(4));
  if (sum_in.U32() != Fnv1a(body)) return JournalFinding::kCutShort;
  const std::uint64_t size_low = in.U32();
  const auto size =
      static_cast<std::int64_t>(size_low | (static_cast<std::uint64_t>(in.U32()) << 32));
  const std::uint32_t new_pictures = in.U32();
  const auto old_index = body.subspan(kJournalHeader, kIndexSize);
  const auto new_index = body.subspan(kJournalHeader + kIndexSize, kIndexSize);
  FileIdentity identity;
  CheckIo(library.file.Identify(identity));
  const std::vector<std::uint8_t> current = ReadIndexBytes(library.file);
  bool mixture = current.size() == kIndexSize;
  for (std::size_t i = 0; mixture && i < kIndexSize; ++i) {
    mixture = current[i] == old_index[i] || current[i] == new_index[i];
  }
  if (!mixture || identity.size < size ||
      NewPicturesSum(library.file, size, old_index, new_index) != new_pictures) {
    return JournalFinding::kForeign;
  }
  CheckIo(library.file.Seek(0));
  CheckIo(library.file.Write(new_index));
  // An index that stays all zero marks an ADD into an empty library: what it appended goes.
  const bool drop = AllZero(new_index) && identity.size > size;
  if (drop) CheckIo(library.file.Truncate(size));
  CheckIo(library.file.Sync());
  return drop ? JournalFinding::kDroppedAppend : JournalFinding::kApplied;
}

// A journal left by a run that stopped while it wrote an index: complete, it is written again
// (the write may have been cut); cut short itself, the index was never touched.
void FinishJournal(LibraryState& library) {
  const std::string journal_name = JournalName(library.disk_name);
  DosFile journal;
  std::vector<std::uint8_t> bytes(kJournalSize + 1);
  std::size_t count = 0;
  if (library.files.Open(journal_name, journal) == DosError::kNone) {
    CheckIo(journal.Read(bytes, count));
    CheckIo(journal.Close());
  }
  bytes.resize(count);
  const JournalFinding finding = ApplyJournal(library, bytes);
  if (finding == JournalFinding::kForeign) {
    LeaveAlone(library, journal_name,
               "is not a journal of " + library.disk_name +
                   " as it stands, so it was not applied; the next change of the library writes "
                   "its own in its place");
    return;
  }
  CheckIo(library.files.Remove(journal_name));
  switch (finding) {
    case JournalFinding::kApplied:
      Notice(library, library.disk_name, "finished writing the index that a stopped run had begun");
      break;
    case JournalFinding::kDroppedAppend:
      Notice(library, library.disk_name,
             "an ADD was stopped before the index named what it had added; the library is empty "
             "again, as it was");
      break;
    default:
      Notice(library, library.disk_name,
             "a stopped run had not yet begun to write its index; the index is as it was");
  }
}

// The journal that marks this run's ADD into an empty library, applied: the bytes appended go.
void DropMarkedAppend(LibraryState& library) {
  const std::string journal_name = JournalName(library.disk_name);
  DosFile journal;
  std::vector<std::uint8_t> bytes(kJournalSize + 1);
  std::size_t count = 0;
  CheckIo(library.files.Open(journal_name, journal));
  CheckIo(journal.Read(bytes, count));
  CheckIo(journal.Close());
  bytes.resize(count);
  if (ApplyJournal(library, bytes) != JournalFinding::kForeign) {
    CheckIo(library.files.Remove(journal_name));
  }
  library.append_marked = false;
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
  // The backup is put in place by a rename, which would put a file in place of a link.
  if (NameIsALink(library)) return;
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

// The index of `file` when it is one that loads: the whole index there, every name one the load
// takes.
std::optional<LibraryIndex> LoadableIndex(DosFile& file) {
  const std::vector<std::uint8_t> bytes = ReadIndexBytes(file);
  if (bytes.size() != kIndexSize) return std::nullopt;
  LibraryIndex index = Decoded(bytes);
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (!NameIsValid(index[slot].Name)) return std::nullopt;
  }
  return index;
}

std::optional<LibraryIndex> LoadableIndexOf(LibraryState& library, const std::string& name) {
  DosFile file;
  if (library.files.Open(name, file) != DosError::kNone) return std::nullopt;
  return LoadableIndex(file);
}

// The pictures of an index as what tells them apart, sorted.
std::vector<std::string> PictureKeys(const LibraryIndex& index) {
  std::vector<std::string> keys;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    const IndexEntry& e = index[slot];
    if (e.Clen == 0) continue;
    keys.push_back(std::string(e.Name.view()) + '\0' + std::to_string(e.Clen) + ' ' +
                   std::to_string(e.Rlen) + ' ' + std::to_string(e.Chk) + ' ' +
                   std::to_string(e.Compressed) + ' ' + std::to_string(e.Width) + ' ' +
                   std::to_string(e.Height));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Whether library `after` is what a removal (or a replacement) of one picture makes of `before`:
// every picture of `before` but one is in `after`, and `after` holds at most one more.
bool IsOneRemovalOf(const LibraryIndex& before, const LibraryIndex& after) {
  const std::vector<std::string> old_keys = PictureKeys(before);
  const std::vector<std::string> new_keys = PictureKeys(after);
  std::vector<std::string> gone;
  std::vector<std::string> come;
  std::set_difference(old_keys.begin(), old_keys.end(), new_keys.begin(), new_keys.end(),
                      std::back_inserter(gone));
  std::set_difference(new_keys.begin(), new_keys.end(), old_keys.begin(), old_keys.end(),
                      std::back_inserter(come));
  return gone.size() == 1 && come.size() <= 1;
}

// Whether file `name` holds the same bytes as the open library (of identity `current`): a copy of
// the directory made while a removal had given the library its second name holds two such files.
bool SameBytes(LibraryState& library, const std::string& name, const FileIdentity& current) {
  DosFile other;
  FileIdentity identity;
  if (library.files.Open(name, other) != DosError::kNone ||
      other.Identify(identity) != DosError::kNone || identity.size != current.size) {
    return false;
  }
  constexpr std::int64_t kChunk = std::int64_t{1} << 20;
  std::vector<std::uint8_t> mine;
  std::vector<std::uint8_t> theirs;
  CheckIo(library.file.Seek(0));
  CheckIo(other.Seek(0));
  for (std::int64_t at = 0; at < current.size; at += kChunk) {
    const auto length = static_cast<std::size_t>(std::min(kChunk, current.size - at));
    mine.resize(length);
    theirs.resize(length);
    CheckIo(library.file.ReadExact(mine));
    CheckIo(other.ReadExact(theirs));
    if (mine != theirs) return false;
  }
  return true;
}

// Requires the library's lock. Finishes or undoes what a stopped run left beside the library.
void RepairLibrary(LibraryState& library) {
  const std::string& name = library.disk_name;
  if (Leftover(library, JournalName(name))) FinishJournal(library);
  const std::string old_name = OldCopyName(name);
  const std::string new_name = NewCopyName(name);
  FileIdentity old_copy;
  const bool has_old = Leftover(library, old_name, &old_copy);
  const bool has_new = Leftover(library, new_name);
  if (has_old || has_new) {
    WaitForDirectory(library);
    FileIdentity current;
    CheckIo(library.file.Identify(current));
    if (has_old && !old_copy.SameFile(current) && !SameBytes(library, old_name, current)) {
      // The rebuilt library was already in place: the old file only had to become the backup,
      // when it is the library that the one in place was made from.
      const std::optional<LibraryIndex> before = LoadableIndexOf(library, old_name);
      const std::optional<LibraryIndex> after = LoadableIndex(library.file);
      if (before && after && IsOneRemovalOf(*before, *after)) {
        FileIdentity backup;
        if (Exists(library, std::string(kBackupName), &backup) && backup.SameFile(old_copy)) {
          // Already the backup under its other name: a rename of one name over the other would
          // change nothing.
          CheckIo(library.files.Remove(old_name));
        } else {
          CheckIo(library.files.Replace(old_name, std::string(kBackupName)));
        }
        Notice(library, name,
               "finished a removal that a stopped run had begun; the library as it was is " +
                   std::string(kBackupName));
      } else {
        LeaveAlone(library, old_name,
                   "is not the library as a removal of it found it; left as it is");
      }
    } else if (has_old) {
      CheckIo(library.files.Remove(old_name));
      Notice(library, name,
             "a removal that a stopped run had begun is undone; the library is as it was");
    }
    if (has_new) {
      CheckIo(library.files.Remove(new_name));
      if (!has_old) {
        Notice(library, name,
               "a removal that a stopped run had begun is undone; the library is as it was");
      }
    }
    CheckIo(library.files.SyncDirectory());
    library.files.UnlockDirectory();
  }
  if (LooksHalfMade(library)) RepairHalfMade(library);
}

// With the library's name missing: a removal that could not link the file (FAT) had moved it
// aside when it was stopped; it is put back under the name it had, when it is a library. The
// old copy is looked for without regard to case, as the library's name was.
bool RestoreMissing(LibraryState& library, std::string_view name) {
  std::string old_name;
  bool exists = false;
  CheckIo(library.files.Locate(OldCopyName(name), old_name, exists));
  if (!exists || LeftAlone(library, old_name)) return false;
  constexpr std::string_view kOldSuffix = ".torvex-old";
  const std::string spelt =
      old_name.substr(1, old_name.size() - 1 - kOldSuffix.size());  // ".NAME.torvex-old"
  WaitForDirectory(library);
  const bool missing = Exists(library, old_name) && !Exists(library, spelt);
  bool restored = false;
  if (missing && !LoadableIndexOf(library, old_name)) {
    LeaveAlone(library, old_name,
               "is not a library, so it is not put back as " + spelt + "; left as it is");
  } else if (missing) {
    CheckIo(library.files.Replace(old_name, spelt));
    CheckIo(library.files.Remove(NewCopyName(spelt)));
    CheckIo(library.files.SyncDirectory());
    Notice(library, spelt,
           "a removal that a stopped run had begun is undone; the library is as it was");
    restored = true;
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
  if (!exists && RestoreMissing(library, on_disk)) {
    CheckIo(library.files.Locate(library.current_name, on_disk, exists));
  }
  if (!exists) {
    CreateLibraryFile(library, library.current_name);
    CheckIo(library.files.Locate(library.current_name, on_disk, exists));
  }
  library.disk_name = on_disk;
  CheckIo(library.files.Open(library.disk_name, library.file));
}

// How often the file under the library's name may turn out to have been replaced between its
// open and its lock before the run gives up: each time is another run's removal, so only runs
// that never stop replacing it can use up so many.
constexpr int kReopenRounds = 1000;

// Holds `kind` of lock on the file that is under the library's name now, repaired; loads its
// index when `load` is set or when it is not what this run last saw.
void Synchronize(LibraryState& library, LockKind kind, bool load) {
  std::vector<std::uint8_t> on_disk;
  for (int round = 0;; ++round) {
    if (round == kReopenRounds) {
      Notice(library, library.disk_name,
             "the file under this name was replaced each of " + std::to_string(kReopenRounds) +
                 " times it was opened; gave up");
      throw Halt::RunTimeError(DosError::kAccessDenied);
    }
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

// Decides, as this run takes the library for a change, whether its index can go through a
// journal: where the directory takes no new entries it is written in place, which a power cut
// in the middle of the write can leave half done.
void DecideJournal(LibraryState& library) {
  library.journal_possible = library.files.DirectoryWritable();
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
  if (library.notices != nullptr) {
    *library.notices += library.console.ReportLine(name, text);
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
  DecideJournal(library);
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
    DecideJournal(library);
    return true;
  }
  library.file.Unlock();
  return false;
}

void PrepareAppend(LibraryState& library) {
  if (library.append_marked || !library.journal_possible || !AllZero(library.disk_index)) return;
  // A journal whose index is the one on disk: applied after a stop, it changes nothing but the
  // size, back to what it is now.
  WriteJournal(library, library.disk_index);
  library.append_marked = true;
}

void CommitIndex(LibraryState& library, std::span<const std::uint8_t> bytes) {
  if (library.data_unsynced) {
    CheckIo(library.file.Sync());
    library.data_unsynced = false;
  }
  const std::string journal_name = JournalName(library.disk_name);
  if (std::equal(bytes.begin(), bytes.end(), library.disk_index.begin(),
                 library.disk_index.end())) {
    if (library.append_marked) {
      // Nothing the ADD appended is named: it goes, as the next run would drop it.
      DropMarkedAppend(library);
    }
    return;
  }
  if (library.journal_possible) {
    WriteJournal(library, bytes);
  } else if (!library.said_unprotected) {
    library.said_unprotected = true;
    Notice(library, library.files.current_dir().string(),
           "the directory is not writable, so the index of " + library.disk_name +
               " is written in place: this change is not protected against a power cut");
  }
  CheckIo(library.file.Seek(0));
  CheckIo(library.file.Write(bytes));
  CheckIo(library.file.Sync());
  if (library.journal_possible) CheckIo(library.files.Remove(journal_name));
  library.append_marked = false;
  library.disk_index.assign(bytes.begin(), bytes.end());
}

void CheckBackupReplaceable(LibraryState& library) {
  if (NameIsALink(library)) {
    Notice(library, library.disk_name,
           "is a symbolic link; a removal rebuilds the library under its name, which would put a "
           "file in the link's place, so it is not done: run it where the file the link points "
           "to is");
    throw Halt::RunTimeError(DosError::kAccessDenied);
  }
  if (const std::string old_name = OldCopyName(library.disk_name); LeftAlone(library, old_name)) {
    Notice(library, old_name,
           "is where a removal keeps the library as it was, so it is not done: move the file "
           "away first");
    throw Halt::RunTimeError(DosError::kAccessDenied);
  }
  if (!library.files.DirectoryWritable()) {
    Notice(library, library.files.current_dir().string(),
           "the directory is not writable, and a removal makes " + std::string(kBackupName) +
               " and the rebuilt library in it, so it is not done");
    throw Halt::RunTimeError(DosError::kAccessDenied);
  }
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
  FileIdentity backup;
  FileIdentity original;
  CheckIo(library.file.Identify(original));
  // A backup that is another name of the library already holds the file as it was: the copy
  // only takes the library's name.
  const bool backup_is_library =
      backup_exists && Exists(library, backup_on_disk, &backup) && backup.SameFile(original);
  if (backup_is_library) {
    CheckIo(library.files.Replace(copy_name, name));
    library.removal_in_place = true;
  } else {
    // The backup that is replaced is freed after the run has moved on, not while it waits.
    if (backup_exists) library.files.KeepPastLastName(backup_on_disk);
    // The old file gets a second name first, so that the library's name never stands empty;
    // where the file system has no hard links, it is moved aside, and the next run puts it back
    // should the run stop before the copy takes its place.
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
