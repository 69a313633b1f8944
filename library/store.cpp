#include "library/store.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "library/journal.h"

namespace torvex::library {

using dos::CheckIo;
using dos::DosError;
using dos::DosFile;
using dos::FileIdentity;
using dos::Halt;
using dos::LockKind;

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(10);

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

// A sum over the bytes, in `file` of `size` bytes, of every picture that index `after` names and
// index `before` does not: the pictures a change of the index brings in, which a journal of
// another copy of the library would find different.
std::uint32_t NewPicturesSum(DosFile& file, std::int64_t size, std::span<const std::uint8_t> before,
                             std::span<const std::uint8_t> after) {
  const LibraryIndex new_index = DecodedIndex(after);
  // An index that names no picture brings none in (as the first save of a new library).
  if (std::all_of(new_index.begin() + 1, new_index.end(),
                  [](const IndexEntry& entry) { return entry.Clen == 0; })) {
    return Fnv1a({});
  }
  const LibraryIndex old_index = DecodedIndex(before);
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (old_index[slot].Clen != 0) kept.emplace_back(old_index[slot].Start, old_index[slot].Clen);
  }
  std::sort(kept.begin(), kept.end());
  std::uint32_t sum = Fnv1a({});
  // The pictures are read through a window of the file, so that pictures that lie together (as
  // those of one ADD do) take one read, not one each.
  constexpr std::int64_t kWindow = std::int64_t{1} << 20;
  std::vector<std::uint8_t> window;
  std::int64_t window_start = 0;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    const IndexEntry& entry = new_index[slot];
    const std::pair<std::int64_t, std::int64_t> span(entry.Start, entry.Clen);
    if (entry.Clen == 0 || std::binary_search(kept.begin(), kept.end(), span)) continue;
    if (span.first < static_cast<std::int64_t>(kIndexSize) || span.first + span.second > size) {
      continue;
    }
    if (span.first < window_start ||
        span.first + span.second > window_start + static_cast<std::int64_t>(window.size())) {
      window_start = span.first;
      window.resize(static_cast<std::size_t>(std::min(kWindow, size - span.first)));
      CheckIo(file.Seek(window_start));
      CheckIo(file.ReadExact(window));
    }
    const std::size_t offset = static_cast<std::size_t>(span.first - window_start);
    sum = Fnv1a(std::span<const std::uint8_t>(window).subspan(offset, entry.Clen), sum);
  }
  return sum;
}

// Whether the bytes behind the all-zero index are what a removal from `backup` copies, up to
// where it was stopped: every picture of the backup in slot order but one.
bool IsCutCompactionOf(DosFile& library_file, std::int64_t library_size, DosFile& backup) {
  std::vector<std::uint8_t> index_bytes = ReadIndexBytes(backup);
  if (index_bytes.size() != kIndexSize) return false;
  const LibraryIndex index = DecodedIndex(index_bytes);
  std::vector<StoredSpan> runs;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (!NameIsValid(index[slot].Name)) return false;
    if (index[slot].Clen != 0) runs.push_back({index[slot].Start, index[slot].Clen});
  }
  if (runs.empty()) return false;
  std::int64_t at = kIndexSize;
  bool skipped = false;
  std::vector<std::uint8_t> mine;
  std::vector<std::uint8_t> theirs;
  for (const StoredSpan& run : runs) {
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

// The index of `file` when it is one that loads: the whole index there, every name one the load
// takes.
std::optional<LibraryIndex> LoadableIndex(DosFile& file) {
  const std::vector<std::uint8_t> bytes = ReadIndexBytes(file);
  if (bytes.size() != kIndexSize) return std::nullopt;
  LibraryIndex index = DecodedIndex(bytes);
  if (!NamesAreValid(index)) return std::nullopt;
  return index;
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
std::string NextJournalName(std::string_view disk_name) {
  return Beside(disk_name, "journal-next");
}

std::array<std::string, 3> NamesBeside(std::string_view disk_name) {
  return {JournalName(disk_name), OldCopyName(disk_name), NewCopyName(disk_name)};
}

bool LooksHalfMade(std::span<const std::uint8_t> index, std::int64_t file_size) {
  return index.size() == kIndexSize && AllZero(index) &&
         file_size > static_cast<std::int64_t>(kIndexSize);
}

DosError WaitForLock(dos::FileServices& files, const std::function<DosError(bool& taken)>& try_take,
                     const std::function<void()>& on_wait) {
  bool taken = false;
  if (DosError error = try_take(taken); error != DosError::kNone || taken) return error;
  if (on_wait) on_wait();
  while (!taken) {
    if (files.interrupted()) return DosError::kInterrupted;
    std::this_thread::sleep_for(kLockPoll);
    if (DosError error = try_take(taken); error != DosError::kNone) return error;
  }
  return DosError::kNone;
}

bool Store::Present(std::string_view name, FileIdentity* identity) {
  FileIdentity found;
  bool exists = false;
  CheckIo(files_.StatExact(name, found, exists));
  if (identity != nullptr) *identity = found;
  return exists;
}

// The first wait of the run is said on standard error, naming `name`; Ctrl-C ends it like any
// other wait.
void Store::WaitForFileLock(DosFile& file, LockKind kind, std::string_view name) {
  CheckIo(WaitForLock(
      files_, [&](bool& taken) { return file.TryLock(kind, taken); }, [&] { SayWaiting(name); }));
}

void Store::LockDirectory() {
  CheckIo(WaitForLock(
      files_, [&](bool& taken) { return files_.TryLockDirectory(taken); },
      [&] { SayWaiting(kBackupName); }));
}

void Store::SayWaiting(std::string_view name) {
  if (said_waiting_) return;
  Notice(name, "waiting for another run of the program to finish with it");
  said_waiting_ = true;
}

// True while the open file is still the one under the library's name (the one it leads to, when
// the name is a symbolic link).
bool Store::StillUnderItsName() {
  FileIdentity open;
  FileIdentity named;
  bool exists = false;
  CheckIo(file_.Identify(open));
  CheckIo(files_.StatThroughLink(disk_name_, named, exists));
  return exists && named.SameFile(open);
}

bool Store::NameIsALink() {
  FileIdentity identity;
  return Present(disk_name_, &identity) && identity.symbolic_link;
}

// A half-made library with the backup beside it that a repair puts back.
bool Store::HalfMadeWithBackup(std::span<const std::uint8_t> index) {
  if (index.size() != kIndexSize || !AllZero(index)) return false;
  FileIdentity identity;
  CheckIo(file_.Identify(identity));
  return LooksHalfMade(index, identity.size) && Present(kBackupName);
}

bool Store::LeftAlone(const std::string& name) const {
  return std::find(left_alone_.begin(), left_alone_.end(), name) != left_alone_.end();
}

// Says once in a run that `name` is not what a stopped run of this library left, and is left
// alone: `why`.
void Store::LeaveAlone(const std::string& name, std::string_view why) {
  if (LeftAlone(name)) return;
  left_alone_.push_back(name);
  Notice(name, why);
}

// Whether a file a stopped run may have left is there, and not one already found to be another's.
bool Store::Leftover(const std::string& name, FileIdentity* identity) {
  return !LeftAlone(name) && Present(name, identity);
}

// `index`: the index bytes the open file holds.
bool Store::NeedsRepair(std::span<const std::uint8_t> index) {
  const auto [journal, old_copy, new_copy] = NamesBeside(disk_name_);
  return Leftover(journal) || Leftover(old_copy) || Present(new_copy) ||
         Present(NextJournalName(disk_name_)) || HalfMadeWithBackup(index);
}

// The journal of `bytes` about to be written as the open library's index.
std::vector<std::uint8_t> Store::JournalOf(std::span<const std::uint8_t> bytes) {
  FileIdentity identity;
  CheckIo(file_.Identify(identity));
  Journal journal;
  journal.library_size = identity.size;
  journal.old_index = ReadIndexBytes(file_);
  journal.new_index.assign(bytes.begin(), bytes.end());
  journal.new_pictures = journal.old_index.size() == kIndexSize
                             ? NewPicturesSum(file_, identity.size, journal.old_index, bytes)
                             : Fnv1a({});
  return journal.Encode();
}

// Makes the journal of `bytes` durable beside the library.
// A journal that marks this run's ADD into an empty library keeps its name until the new one,
// whole, takes it: at no instant is that ADD's appended data without a journal that drops it.
void Store::WriteJournal(std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint8_t> journal_bytes = JournalOf(bytes);
  const std::string journal_name = JournalName(disk_name_);
  const std::string written_name = append_marked_ ? NextJournalName(disk_name_) : journal_name;
  CheckIo(files_.Remove(written_name));
  DosFile journal;
  CheckIo(files_.CreateExclusive(written_name, journal));
  CheckIo(journal.Write(journal_bytes));
  CheckIo(journal.Sync());
  CheckIo(journal.Close());
  if (written_name != journal_name) CheckIo(files_.Replace(written_name, journal_name));
  CheckIo(files_.SyncDirectory());
}

// What a journal found beside the library is, and what the library makes of it; a journal of this
// library is applied.
Store::JournalFinding Store::ApplyJournal(std::span<const std::uint8_t> bytes) {
  Journal journal;
  switch (DecodeJournal(bytes, journal)) {
    case JournalDecoding::kCutShort: return JournalFinding::kCutShort;
    case JournalDecoding::kForeign: return JournalFinding::kForeign;
    case JournalDecoding::kWhole: break;
  }
  const std::int64_t size = journal.library_size;
  const std::span<const std::uint8_t> old_index = journal.old_index;
  const std::span<const std::uint8_t> new_index = journal.new_index;
  FileIdentity identity;
  CheckIo(file_.Identify(identity));
  const std::vector<std::uint8_t> current = ReadIndexBytes(file_);
  bool mixture = current.size() == kIndexSize;
  for (std::size_t i = 0; mixture && i < kIndexSize; ++i) {
    mixture = current[i] == old_index[i] || current[i] == new_index[i];
  }
  if (!mixture || identity.size < size ||
      NewPicturesSum(file_, size, old_index, new_index) != journal.new_pictures) {
    return JournalFinding::kForeign;
  }
  CheckIo(file_.Seek(0));
  CheckIo(file_.Write(new_index));
  // An index that stays all zero marks an ADD into an empty library: what it appended goes.
  const bool drop = AllZero(new_index) && identity.size > size;
  if (drop) CheckIo(file_.Truncate(size));
  CheckIo(file_.Sync());
  return drop ? JournalFinding::kDroppedAppend : JournalFinding::kApplied;
}

// A journal left by a run that stopped while it wrote an index: complete, it is written again
// (the write may have been cut); cut short itself, the index was never touched.
void Store::FinishJournal() {
  const std::string journal_name = JournalName(disk_name_);
  DosFile journal;
  std::vector<std::uint8_t> bytes(kJournalSize + 1);
  std::size_t count = 0;
  if (files_.Open(journal_name, journal) == DosError::kNone) {
    CheckIo(journal.Read(bytes, count));
    CheckIo(journal.Close());
  }
  bytes.resize(count);
  const JournalFinding finding = ApplyJournal(bytes);
  if (finding == JournalFinding::kForeign) {
    LeaveAlone(journal_name,
               "is not a journal of " + disk_name_ +
                   " as it stands, so it was not applied; the next change of the library writes "
                   "its own in its place");
    return;
  }
  CheckIo(files_.Remove(journal_name));
  switch (finding) {
    case JournalFinding::kApplied:
      Notice(disk_name_, "finished writing the index that a stopped run had begun");
      break;
    case JournalFinding::kDroppedAppend:
      Notice(disk_name_,
             "an ADD was stopped before the index named what it had added; the library is empty "
             "again, as it was");
      break;
    default:
      Notice(disk_name_,
             "a stopped run had not yet begun to write its index; the index is as it was");
  }
}

// The journal that marks this run's ADD into an empty library, applied: the bytes appended go.
void Store::DropMarkedAppend() {
  const std::string journal_name = JournalName(disk_name_);
  DosFile journal;
  std::vector<std::uint8_t> bytes(kJournalSize + 1);
  std::size_t count = 0;
  CheckIo(files_.Open(journal_name, journal));
  CheckIo(journal.Read(bytes, count));
  CheckIo(journal.Close());
  bytes.resize(count);
  if (ApplyJournal(bytes) != JournalFinding::kForeign) {
    CheckIo(files_.Remove(journal_name));
  }
  append_marked_ = false;
}

// Puts the backup's bytes, whole, under the library's name, keeping the backup.
void Store::RestoreFromBackup(DosFile& backup) {
  const std::string copy_name = NewCopyName(disk_name_);
  CheckIo(files_.Remove(copy_name));
  DosFile copy;
  CheckIo(files_.CreateExclusive(copy_name, copy));
  FileIdentity original;
  CheckIo(file_.Identify(original));
  CheckIo(copy.TakeOwnershipOf(original));
  FileIdentity backup_identity;
  CheckIo(backup.Identify(backup_identity));
  CheckIo(copy.AppendFrom(backup, 0, backup_identity.size));
  CheckIo(copy.Sync());
  bool taken = false;
  CheckIo(copy.TryLock(LockKind::kExclusive, taken));
  CheckIo(files_.Replace(copy_name, disk_name_));
  CheckIo(files_.SyncDirectory());
  file_.Unlock();
  CheckIo(file_.Close());
  file_ = std::move(copy);
}

void Store::RepairHalfMade() {
  // The backup is put in place by a rename, which would put a file in place of a link.
  if (NameIsALink()) return;
  DosFile backup;
  if (files_.Open(kBackupName, backup) != DosError::kNone) return;
  FileIdentity identity;
  CheckIo(file_.Identify(identity));
  if (!IsCutCompactionOf(file_, identity.size, backup)) return;
  RestoreFromBackup(backup);
  Notice(disk_name_,
         "its index was empty after a removal that was stopped half way; put back the library "
         "as it was from " +
             std::string(kBackupName));
}

std::optional<LibraryIndex> Store::LoadableIndexOf(const std::string& name) {
  DosFile file;
  if (files_.Open(name, file) != DosError::kNone) return std::nullopt;
  return LoadableIndex(file);
}

// Whether file `name` holds the same bytes as the open library (of identity `current`): a copy of
// the directory made while a removal had given the library its second name holds two such files.
bool Store::SameBytes(const std::string& name, const FileIdentity& current) {
  DosFile other;
  FileIdentity identity;
  if (files_.Open(name, other) != DosError::kNone || other.Identify(identity) != DosError::kNone ||
      identity.size != current.size) {
    return false;
  }
  constexpr std::int64_t kChunk = std::int64_t{1} << 20;
  std::vector<std::uint8_t> mine;
  std::vector<std::uint8_t> theirs;
  CheckIo(file_.Seek(0));
  CheckIo(other.Seek(0));
  for (std::int64_t at = 0; at < current.size; at += kChunk) {
    const auto length = static_cast<std::size_t>(std::min(kChunk, current.size - at));
    mine.resize(length);
    theirs.resize(length);
    CheckIo(file_.ReadExact(mine));
    CheckIo(other.ReadExact(theirs));
    if (mine != theirs) return false;
  }
  return true;
}

// Requires the library's lock. Finishes or undoes what a stopped run left beside the library.
void Store::Repair() {
  const std::string& name = disk_name_;
  if (Leftover(JournalName(name))) FinishJournal();
  // A journal that never took the journal's name was never acted on.
  if (const std::string next = NextJournalName(name); Present(next)) CheckIo(files_.Remove(next));
  const std::string old_name = OldCopyName(name);
  const std::string new_name = NewCopyName(name);
  FileIdentity old_copy;
  const bool has_old = Leftover(old_name, &old_copy);
  const bool has_new = Leftover(new_name);
  if (has_old || has_new) {
    LockDirectory();
    FileIdentity current;
    CheckIo(file_.Identify(current));
    if (has_old && !old_copy.SameFile(current) && !SameBytes(old_name, current)) {
      // The rebuilt library was already in place: the old file only had to become the backup,
      // when it is the library that the one in place was made from.
      const std::optional<LibraryIndex> before = LoadableIndexOf(old_name);
      const std::optional<LibraryIndex> after = LoadableIndex(file_);
      if (before && after && IsOneRemovalOf(*before, *after)) {
        FileIdentity backup;
        if (Present(std::string(kBackupName), &backup) && backup.SameFile(old_copy)) {
          // Already the backup under its other name: a rename of one name over the other would
          // change nothing.
          CheckIo(files_.Remove(old_name));
        } else {
          CheckIo(files_.Replace(old_name, std::string(kBackupName)));
        }
        Notice(name, "finished a removal that a stopped run had begun; the library as it was is " +
                         std::string(kBackupName));
      } else {
        LeaveAlone(old_name, "is not the library as a removal of it found it; left as it is");
      }
    } else if (has_old) {
      CheckIo(files_.Remove(old_name));
      Notice(name, "a removal that a stopped run had begun is undone; the library is as it was");
    }
    if (has_new) {
      CheckIo(files_.Remove(new_name));
      if (!has_old) {
        Notice(name, "a removal that a stopped run had begun is undone; the library is as it was");
      }
    }
    CheckIo(files_.SyncDirectory());
    files_.UnlockDirectory();
  }
  if (HalfMadeWithBackup(ReadIndexBytes(file_))) RepairHalfMade();
}

// With the library's name missing: a removal that could not link the file (FAT) had moved it
// aside when it was stopped; it is put back under the name it had, when it is a library. The
// old copy is looked for without regard to case, as the library's name was.
bool Store::RestoreMissing(std::string_view name) {
  std::string old_name;
  bool exists = false;
  CheckIo(files_.Locate(OldCopyName(name), old_name, exists));
  if (!exists || LeftAlone(old_name)) return false;
  constexpr std::string_view kOldSuffix = ".torvex-old";
  const std::string spelt =
      old_name.substr(1, old_name.size() - 1 - kOldSuffix.size());  // ".NAME.torvex-old"
  LockDirectory();
  const bool missing = Present(old_name) && !Present(spelt);
  bool restored = false;
  if (missing && !LoadableIndexOf(old_name)) {
    LeaveAlone(old_name, "is not a library, so it is not put back as " + spelt + "; left as it is");
  } else if (missing) {
    CheckIo(files_.Replace(old_name, spelt));
    CheckIo(files_.Remove(NewCopyName(spelt)));
    CheckIo(files_.SyncDirectory());
    Notice(spelt, "a removal that a stopped run had begun is undone; the library is as it was");
    restored = true;
  }
  files_.UnlockDirectory();
  return restored;
}

// A library that is not there is made: 24600 zero bytes, which appear under the name whole.
void Store::CreateLibraryFile(std::string_view name) {
  LockDirectory();
  std::string on_disk;
  bool exists = false;
  CheckIo(files_.Locate(name, on_disk, exists));
  if (!exists) {
    const std::string copy_name = NewCopyName(name);
    CheckIo(files_.Remove(copy_name));
    DosFile created;
    CheckIo(files_.CreateExclusive(copy_name, created));
    const std::vector<std::uint8_t> empty_index(kIndexSize);
    try {
      CheckIo(created.Write(empty_index));
      CheckIo(created.Sync());
      CheckIo(created.Close());
    } catch (const Halt& halt) {
      // Half made, the copy goes (or the next run clears it away).
      (void)created.Close();
      (void)files_.Remove(copy_name);
      throw NamedWriteError(halt,
                            "there is no library of that name here, and the disk had no "
                            "room for a new one");
    }
    bool unsupported = false;
    const DosError linked = files_.Link(copy_name, name, unsupported);
    if (linked == DosError::kNone) {
      CheckIo(files_.Remove(copy_name));
    } else if (unsupported) {
      CheckIo(files_.Replace(copy_name, name));
    } else {
      (void)files_.Remove(copy_name);
      CheckIo(linked);
    }
    CheckIo(files_.SyncDirectory());
    Notice(name, "no library of that name here, so a new, empty one was made: " +
                     (files_.current_dir() / name).string());
  }
  files_.UnlockDirectory();
}

// Opens the file under the library's name, making it when there is none.
void Store::OpenByName(std::string_view name) {
  std::string on_disk;
  bool exists = false;
  CheckIo(files_.Locate(name, on_disk, exists));
  if (!exists && RestoreMissing(on_disk)) {
    CheckIo(files_.Locate(name, on_disk, exists));
  }
  if (!exists) {
    CreateLibraryFile(name);
    CheckIo(files_.Locate(name, on_disk, exists));
  }
  disk_name_ = on_disk;
  CheckIo(files_.Open(disk_name_, file_));
}

// How often the file under the library's name may turn out to have been replaced between its
// open and its lock before the run gives up: each time is another run's removal, so only runs
// that never stop replacing it can use up so many.
constexpr int kReopenRounds = 1000;

// Holds `kind` of lock on the file that is under the library's name now, repaired; loads its
// index through `index_load` when `load` is set or when it is not what this run last saw.
void Store::LockCurrent(LockKind kind, bool load, const IndexLoad& index_load) {
  std::vector<std::uint8_t> on_disk;
  for (int round = 0;; ++round) {
    if (round == kReopenRounds) {
      Notice(disk_name_, "the file under this name was replaced each of " +
                             std::to_string(kReopenRounds) + " times it was opened; gave up");
      throw Halt::RunTimeError(DosError::kAccessDenied);
    }
    if (!file_.is_open()) {
      OpenByName(chosen_name_);
      load = true;
    }
    WaitForFileLock(file_, kind, disk_name_);
    if (!StillUnderItsName()) {
      file_.Unlock();
      CheckIo(file_.Close());
      continue;
    }
    on_disk = ReadIndexBytes(file_);
    if (NeedsRepair(on_disk)) {
      if (kind == LockKind::kShared) {
        kind = LockKind::kExclusive;
        WaitForFileLock(file_, kind, disk_name_);
        if (!StillUnderItsName()) continue;
      }
      Repair();
      load = true;
      if (!StillUnderItsName()) {
        file_.Unlock();
        CheckIo(file_.Close());
        continue;
      }
    }
    break;
  }
  if (load || on_disk != disk_index_) index_load();
}

// Decides, as this run takes the library for a change, whether its index can go through a
// journal: where the directory takes no new entries it is written in place, which a power cut
// in the middle of the write can leave half done.
void Store::DecideJournal() { journal_possible_ = files_.DirectoryWritable(); }

void Store::Notice(std::string_view name, std::string_view text) {
  if (notices_ != nullptr) {
    *notices_ += console_.ReportLine(name, text);
    return;
  }
  // The console hands over what standard output holds first, and escapes the name on a terminal.
  console_.Report(name, text);
}

void Store::Open(std::string_view name, const IndexLoad& load) {
  chosen_name_ = std::string(name);
  held_ = false;
  data_unsynced_ = false;
  disk_index_.clear();
  LockCurrent(LockKind::kShared, /*load=*/true, load);
  file_.Unlock();
}

void Store::Close() {
  Release();
  CheckIo(file_.Close());
}

void Store::CloseAfterStop() noexcept {
  Release();
  if (file_.is_open()) (void)file_.Close();
}

const std::vector<std::uint8_t>& Store::ReadIndex() {
  std::vector<std::uint8_t> bytes(kIndexSize);
  std::size_t count = 0;
  CheckIo(file_.Seek(0));
  CheckIo(file_.Read(bytes, count));
  CheckIo(file_.Identify(identity_));
  bytes.resize(count);
  disk_index_ = std::move(bytes);
  return disk_index_;
}

void Store::Hold(const IndexLoad& load) {
  rewrite_in_place_ = false;
  if (held_) return;
  LockCurrent(LockKind::kExclusive, /*load=*/false, load);
  held_ = true;
  DecideJournal();
}

void Store::Release() noexcept {
  if (held_) file_.Unlock();
  held_ = false;
}

bool Store::HoldIfUnchanged() {
  if (held_) return true;
  bool taken = false;
  CheckIo(file_.TryLock(LockKind::kExclusive, taken));
  if (!taken) return false;
  if (StillUnderItsName() && ReadIndexBytes(file_) == disk_index_) {
    held_ = true;
    DecideJournal();
    return true;
  }
  file_.Unlock();
  return false;
}

void Store::PrepareAppend() {
  if (append_marked_ || !journal_possible_ || !AllZero(disk_index_)) return;
  // A journal whose index is the one on disk: applied after a stop, it changes nothing but the
  // size, back to what it is now.
  WriteJournal(disk_index_);
  append_marked_ = true;
}

Halt Store::NamedWriteError(const Halt& halt, std::string meaning) const {
  if (halt.error() != DosError::kDiskWriteError || !halt.file().empty()) return halt;
  return halt.About(chosen_name_, std::move(meaning));
}

bool Store::JournalWritten(std::span<const std::uint8_t> bytes) {
  try {
    WriteJournal(bytes);
    return true;
  } catch (const Halt& halt) {
    if (halt.error() != DosError::kDiskWriteError) throw;
  }
  // A journal cut short is dropped by the next run, so one that cannot go either does no harm;
  // the journal that marks an ADD into an empty library stays until the index is written.
  (void)files_.Remove(append_marked_ ? NextJournalName(disk_name_) : JournalName(disk_name_));
  Notice(JournalName(disk_name_),
         "cannot be written (the disk is full, or failing), so the index of " + disk_name_ +
             " is written in place: this change is not protected against a power cut");
  return false;
}

void Store::CommitIndex(std::span<const std::uint8_t> bytes) {
  const std::string unwritten =
      "its index could not be written, so it names none of the pictures stored since it was "
      "last written";
  if (data_unsynced_) {
    try {
      CheckIo(file_.Sync());
    } catch (const Halt& halt) {
      throw NamedWriteError(halt, unwritten);
    }
    data_unsynced_ = false;
  }
  const std::string journal_name = JournalName(disk_name_);
  if (std::equal(bytes.begin(), bytes.end(), disk_index_.begin(), disk_index_.end())) {
    if (append_marked_) {
      // Nothing the ADD appended is named: it goes, as the next run would drop it.
      DropMarkedAppend();
    }
    return;
  }
  // On a full disk the journal, a new file, finds no room, while the index is written over bytes
  // the library already has: the index goes in place, unprotected, rather than be lost.
  bool journaled = false;
  if (journal_possible_) {
    journaled = JournalWritten(bytes);
  } else if (!said_unprotected_) {
    said_unprotected_ = true;
    Notice(files_.current_dir().string(),
           "the directory is not writable, so the index of " + disk_name_ +
               " is written in place: this change is not protected against a power cut");
  }
  try {
    CheckIo(file_.Seek(0));
    CheckIo(file_.Write(bytes));
    CheckIo(file_.Sync());
  } catch (const Halt& halt) {
    throw NamedWriteError(halt, unwritten);
  }
  if (journaled || append_marked_) CheckIo(files_.Remove(journal_name));
  append_marked_ = false;
  disk_index_.assign(bytes.begin(), bytes.end());
}

bool Store::Append(std::span<const std::uint8_t> stored, std::int64_t last_start,
                   std::int64_t& start) {
  PrepareAppend();
  CheckIo(file_.SeekToEnd(start));
  if (start > last_start) return false;
  CheckIo(file_.Write(stored));
  data_unsynced_ = true;
  return true;
}

void Store::CheckRewritable() {
  if (NameIsALink()) {
    Notice(disk_name_,
           "is a symbolic link; a removal rebuilds the library under its name, which would put a "
           "file in the link's place, so it is not done: run it where the file the link points "
           "to is");
    throw Halt::RunTimeError(DosError::kAccessDenied);
  }
  if (const std::string old_name = OldCopyName(disk_name_); LeftAlone(old_name)) {
    Notice(old_name,
           "is where a removal keeps the library as it was, so it is not done: move the file "
           "away first");
    throw Halt::RunTimeError(DosError::kAccessDenied);
  }
  if (!files_.DirectoryWritable()) {
    Notice(files_.current_dir().string(), "the directory is not writable, and a removal makes " +
                                              std::string(kBackupName) +
                                              " and the rebuilt library in it, so it is not done");
    throw Halt::RunTimeError(DosError::kAccessDenied);
  }
  const DosError refused = files_.MayDelete(kBackupName);
  if (refused != DosError::kFileNotFound) CheckIo(refused);
}

// The file that a rewrite builds: opened under NewCopyName with the old file's permissions and
// owner, locked, with room set aside for the `size` bytes it will hold, and `index` at offset 0.
DosFile Store::BeginNewCopy(std::span<const std::uint8_t> index, std::int64_t size) {
  const std::string copy_name = NewCopyName(disk_name_);
  CheckIo(files_.Remove(copy_name));
  DosFile copy;
  CheckIo(files_.CreateExclusive(copy_name, copy));
  // Nobody else knows the file yet, so its lock is free; it is ours before it takes the name.
  bool taken = false;
  CheckIo(copy.TryLock(LockKind::kExclusive, taken));
  FileIdentity original;
  CheckIo(file_.Identify(original));
  CheckIo(copy.TakeOwnershipOf(original));
  // Without syncs, blocks set aside now are not left for the file system to allocate and write
  // out when the copy is renamed over the library, which it does for a file never synced. With
  // them there is nothing left to flush by then, and blocks set aside would only cost the Sync
  // the work of marking them written.
  if (!files_.durable()) copy.Reserve(size);
  CheckIo(copy.Write(index));
  return copy;
}

void Store::Rewrite(std::span<const std::uint8_t> index, const std::vector<StoredSpan>& spans,
                    std::span<const std::uint8_t> appended) {
  std::int64_t size = static_cast<std::int64_t>(index.size());
  for (const StoredSpan& span : spans) size += span.length;
  size += static_cast<std::int64_t>(appended.size());
  DosFile copy = BeginNewCopy(index, size);
  // In steps of a few megabytes, so that an interrupt is seen while a large library is copied.
  constexpr std::int64_t kStep = std::int64_t{4} << 20;
  for (const StoredSpan& span : spans) {
    for (std::int64_t done = 0; done < span.length; done += kStep) {
      const std::int64_t length = std::min(kStep, span.length - done);
      CheckIo(copy.AppendFrom(file_, span.start + done, length));
    }
  }
  if (!appended.empty()) CheckIo(copy.Write(appended));
  PutNewCopyInPlace(copy, index);
}

// Puts the finished copy under the library's name and the file as it was under "BMPLIB.bak".
// Afterwards `file_` is the copy.
void Store::PutNewCopyInPlace(DosFile& copy, std::span<const std::uint8_t> index) {
  const std::string& name = disk_name_;
  const std::string copy_name = NewCopyName(name);
  const std::string old_name = OldCopyName(name);
  CheckIo(copy.Sync());
  LockDirectory();
  std::string backup_on_disk;
  bool backup_exists = false;
  CheckIo(files_.Locate(kBackupName, backup_on_disk, backup_exists));
  FileIdentity backup;
  FileIdentity original;
  CheckIo(file_.Identify(original));
  // A backup that is another name of the library already holds the file as it was: the copy
  // only takes the library's name.
  const bool backup_is_library =
      backup_exists && Present(backup_on_disk, &backup) && backup.SameFile(original);
  if (backup_is_library) {
    CheckIo(files_.Replace(copy_name, name));
    rewrite_in_place_ = true;
  } else {
    // The backup that is replaced is freed after the run has moved on, not while it waits.
    if (backup_exists) files_.KeepPastLastName(backup_on_disk);
    // The old file gets a second name first, so that the library's name never stands empty;
    // where the file system has no hard links, it is moved aside, and the next run puts it back
    // should the run stop before the copy takes its place.
    CheckIo(files_.Remove(old_name));
    bool unsupported = false;
    const DosError linked = files_.Link(name, old_name, unsupported);
    if (linked != DosError::kNone) {
      if (!unsupported) CheckIo(linked);
      CheckIo(files_.Replace(name, old_name));
    }
    CheckIo(files_.Replace(copy_name, name));
    rewrite_in_place_ = true;
    CheckIo(files_.Replace(old_name, std::string(kBackupName)));
    // A backup spelt otherwise is replaced too, as deleting it would have done.
    if (backup_exists && backup_on_disk != kBackupName) {
      CheckIo(files_.Remove(backup_on_disk));
    }
  }
  CheckIo(files_.SyncDirectory());
  // The directory's lock goes first: the process that frees the old backup takes no copy of it.
  files_.UnlockDirectory();
  files_.FreeKeptInBackground();

  file_.Unlock();
  CheckIo(file_.Close());
  file_ = std::move(copy);
  CheckIo(file_.Identify(identity_));
  disk_index_.assign(index.begin(), index.end());
  data_unsynced_ = false;
}

void Store::ClearAwayAfterStop() {
  if (disk_name_.empty()) return;
  bool taken = false;
  CheckIo(files_.TryLockDirectory(taken));
  if (!taken) return;
  files_.UnlockDirectory();
  // The file open may be the old one, now under the other name; repair looks at the name.
  std::string on_disk;
  bool exists = false;
  CheckIo(files_.Locate(disk_name_, on_disk, exists));
  if (!exists) {
    (void)RestoreMissing(disk_name_);
    return;
  }
  DosFile current;
  CheckIo(files_.Open(disk_name_, current));
  file_.Unlock();
  CheckIo(file_.Close());
  file_ = std::move(current);
  bool locked = false;
  CheckIo(file_.TryLock(LockKind::kExclusive, locked));
  if (!locked) return;
  const auto [journal, old_copy, new_copy] = NamesBeside(disk_name_);
  if (Present(journal) || Present(old_copy) || Present(new_copy)) Repair();
}

}  // namespace torvex::library
