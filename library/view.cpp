/*
 * Opens a library for reading and checks what its index says against the picture bytes in the
 * file. OpenLibraryView must succeed first: it fills a LibraryView with the open file, its size,
 * the index and the names of leftover files, all gathered under one shared lock. The other
 * functions work from that view and read picture bytes through its file, moving the file position
 * as they go. ExamineSlot chains reading, unpacking and judging for one slot, and CheckLibrary
 * uses it while gathering problems for the whole library. Nothing here writes to the library.
 */
#include "library/view.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "bmp/bmp_loader.h"
#include "library/store.h"

namespace torvex::library {

using dos::DosError;

namespace {

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

std::string SlotLabel(const IndexEntry& entry) { return EscapedName(entry.Name); }

// The stored bytes must lie wholly behind the index and end no later than the file does; ending
// exactly at file_size is still inside. The start is widened to 64 bits first, so that a large
// Start plus Clen from a damaged entry cannot wrap round and pass.
bool StoredInside(const LibraryView& view, const IndexEntry& entry) {
  const std::int64_t start = entry.Start;
  return start >= static_cast<std::int64_t>(kIndexSize) && start + entry.Clen <= view.file_size;
}

}  // namespace

// Printable ASCII stays as it is and other bytes become \x and two hex digits, so byte 07h gives
// \x07. The backslash is escaped too, as \x5C, so a backslash in the result can only be the start
// of an escape.
std::string EscapedName(const PictureName& name) {
  std::string text;
  for (char c : name.view()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || byte == '\\') {
      text += "\\x" + Hex2(byte);
    } else {
      text += c;
    }
  }
  return text;
}

namespace {

// Takes the shared lock on the open file, waiting while a run changes the library.
DosError LockShared(dos::FileServices& files, LibraryView& view,
                    const std::function<void()>& on_wait, bool& said) {
  return WaitForLock(
      files, [&](bool& taken) { return view.file.TryLock(dos::LockKind::kShared, taken); },
      [&] {
        // The caller keeps `said` across its rounds, so on_wait is called at most once per open,
        // however many times the file has to be locked again.
        if (on_wait && !said) on_wait();
        said = true;
      });
}

// Whether the open file is still the one under its name: a removal that finished while this run
// waited for the lock has put another there.
DosError StillNamed(dos::FileServices& files, LibraryView& view, bool& named) {
  dos::FileIdentity open;
  dos::FileIdentity under_name;
  bool exists = false;
  if (DosError error = view.file.Identify(open); error != DosError::kNone) return error;
  if (DosError error = files.StatThroughLink(view.disk_name, under_name, exists);
      error != DosError::kNone) {
    return error;
  }
  // A name that is gone counts as not named rather than as an error, which sends the caller round
  // its loop to open again.
  named = exists && under_name.SameFile(open);
  return DosError::kNone;
}

// A removal replaces the file between an open and its lock only once per removal; so many in a
// row are runs that never stop.
constexpr int kReopenRounds = 1000;

}  // namespace

// On success the file stays open but the lock is released, so the index, size and leftovers in
// `view` are those of the moment it was held.
DosError OpenLibraryView(dos::FileServices& files, std::string_view name, LibraryView& view,
                         const std::function<void()>& on_wait) {
  std::string on_disk;
  bool exists = false;
  if (DosError error = files.Locate(name, on_disk, exists); error != DosError::kNone) return error;
  if (!exists) return DosError::kFileNotFound;
  view.disk_name = on_disk;
  bool said = false;
  for (int round = 0;; ++round) {
    if (round == kReopenRounds) return DosError::kAccessDenied;
    if (DosError error = files.Open(name, view.file); error != DosError::kNone) return error;
    // A run that changes the index holds the library's lock; the index is read between changes.
    if (DosError error = LockShared(files, view, on_wait, said); error != DosError::kNone) {
      return error;
    }
    bool named = false;
    // The name is checked only once the lock is held: checked earlier, the file could still be
    // replaced between the check and the lock.
    if (DosError error = StillNamed(files, view, named); error != DosError::kNone) return error;
    if (named) break;
    view.file.Unlock();
    (void)view.file.Close();
  }
  // From here an error is kept in `error` and skips the later steps instead of returning, so that
  // each path reaches the Unlock below.
  DosError error = view.file.Size(view.file_size);
  view.index_bytes.assign(kIndexSize, 0);
  std::size_t count = 0;
  if (error == DosError::kNone) error = view.file.Seek(0);
  if (error == DosError::kNone) error = view.file.Read(view.index_bytes, count);
  view.leftovers.clear();
  // Looked for before the lock goes: a running change has files of these names too, and without
  // the lock they would be taken for those of a stopped one.
  for (const std::string& leftover : NamesBeside(view.disk_name)) {
    dos::FileIdentity identity;
    bool found = false;
    if (error == DosError::kNone) error = files.StatExact(leftover, identity, found);
    if (found) view.leftovers.push_back(leftover);
  }
  view.file.Unlock();
  if (error != DosError::kNone) return error;
  // Cut to what was read, so a file shorter than an index leaves only its own bytes here, without
  // the zero padding.
  view.index_bytes.resize(count);
  view.has_index = count == kIndexSize;
  // Cleared first so that a short file leaves an empty index, not the entries of a library this
  // view held before.
  ClearIndex(view.index);
  if (view.has_index) {
    DecodeIndex(std::span<const std::uint8_t, kIndexSize>(view.index_bytes.data(), kIndexSize),
                view.index);
  }
  return DosError::kNone;
}

// False means only that the entry points outside the file; failures of the seek or the read go to
// CheckIo instead.
bool ReadStoredBytes(LibraryView& view, const IndexEntry& entry,
                     std::vector<std::uint8_t>& stored) {
  if (!StoredInside(view, entry)) return false;
  // Sized only after the range check, so a damaged Clen cannot ask for more memory than the file
  // has bytes.
  stored.resize(entry.Clen);
  dos::CheckIo(view.file.Seek(entry.Start));
  dos::CheckIo(view.file.ReadExact(stored));
  return true;
}

// size_matches comes from the entry alone and is set even when the data is outside the file; the
// other fields then keep their defaults. checksum_matches is also false when the length differs,
// so look at length_matches first to tell the two apart.
SlotState StateOf(const IndexEntry& entry, bool inside_file, const PictureData& picture) {
  SlotState state;
  state.size_matches = bmp::StoredSize(entry.Width, entry.Height) == std::size_t{entry.Rlen};
  state.inside_file = inside_file;
  if (!inside_file) return state;
  state.produced = picture.length;
  state.length_matches = picture.length == entry.Rlen;
  state.checksum_matches = state.length_matches && PictureChecksum(picture.produced()) == entry.Chk;
  return state;
}

// `slot` indexes the view directly and must be in range. `picture` may be null; for an entry
// outside the file it receives an empty PictureData.
SlotState ExamineSlot(LibraryView& view, int slot, PictureData* picture) {
  const IndexEntry& entry = view.index[static_cast<std::size_t>(slot)];
  std::vector<std::uint8_t> stored;
  PictureData data;
  const bool inside = ReadStoredBytes(view, entry, stored);
  if (inside) data = UnpackStoredPicture(entry, stored);
  const SlotState state = StateOf(entry, inside, data);
  if (picture != nullptr) *picture = std::move(data);
  return state;
}

// Problems of the library as a whole carry slot 0, those of a picture its slot number. A short or
// half-made index ends the check early, since its slots have nothing to examine.
std::vector<LibraryProblem> CheckLibrary(dos::FileServices& files, LibraryView& view) {
  std::vector<LibraryProblem> problems;
  auto report = [&](int slot, std::string kind, std::string text) {
    problems.push_back({slot, std::move(kind), std::move(text)});
  };

  // What a change of the library leaves beside it only while it runs.
  for (const std::string& leftover : view.leftovers) {
    report(0, "leftover-file",
           leftover + " is beside the library: a change of it was stopped before it finished");
  }

  if (!view.has_index) {
    report(0, "short-index",
           "the file holds " + std::to_string(view.file_size) + " bytes, less than the " +
               std::to_string(kIndexSize) + " of an index");
    return problems;
  }
  if (LooksHalfMade(view.index_bytes, view.file_size)) {
    dos::FileIdentity backup;
    bool backup_exists = false;
    dos::CheckIo(files.StatExact(kBackupName, backup, backup_exists));
    report(0, "half-made",
           "the index is all zero with " +
               std::to_string(view.file_size - static_cast<std::int64_t>(kIndexSize)) +
               " bytes of pictures behind it: a removal was stopped half way" +
               (backup_exists
                    ? " (" + std::string(kBackupName) + " beside it may hold the library as it was)"
                    : ""));
    return problems;
  }

  struct Extent {
    std::int64_t start;
    std::int64_t end;
    int slot;
  };
  std::vector<Extent> extents;
  std::map<std::string, int, std::less<>> first_of_name;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    const IndexEntry& entry = view.index[static_cast<std::size_t>(slot)];
    const std::string label = SlotLabel(entry);
    // A slot with a bad name is left out of all later checks, the overlap check included.
    if (!NameIsValid(entry.Name)) {
      report(slot, "bad-name",
             entry.Name.length > kNameCapacity
                 ? "the name's length byte is " + std::to_string(entry.Name.length) +
                       ", more than the 8 a name holds"
                 : "the name \"" + label + "\" holds a byte from 80h to FEh");
      continue;
    }
    // Clen 0 marks a free slot. Its name is not recorded, so a picture in a later slot may bear
    // the same name without being a duplicate.
    if (entry.Clen == 0) {
      if (!entry.Name.empty()) {
        report(slot, "named-free", "\"" + label + "\" is named but marked free (Clen 0)");
      }
      continue;
    }
    if (entry.Name.empty()) {
      // Unnamed pictures stay out of the name map, so two of them are not duplicates, but their
      // data is still checked below.
      report(slot, "unnamed", "a picture without a name: no command can reach it by name");
    } else if (auto [it, fresh] = first_of_name.emplace(std::string(entry.Name.view()), slot);
               !fresh) {
      // emplace keeps the first entry, so with one name in slots 2, 5 and 9, both 5 and 9 are
      // reported against slot 2.
      report(slot, "duplicate-name",
             "\"" + label + "\" is also the name of slot " + std::to_string(it->second) +
                 ", which is the one found by name");
    }
    const std::string who = "\"" + label + "\" ";
    if (!StoredInside(view, entry)) {
      report(slot, "outside-file",
             who + "lies at " + std::to_string(entry.Start) + " to " +
                 std::to_string(std::int64_t{entry.Start} + entry.Clen) +
                 ", outside the pictures' data (" + std::to_string(kIndexSize) + " to " +
                 std::to_string(view.file_size) + ")");
    } else {
      // Only data inside the file takes part in the overlap check.
      extents.push_back({entry.Start, std::int64_t{entry.Start} + entry.Clen, slot});
      const SlotState state = ExamineSlot(view, slot);
      // A wrong length hides the checksum report, because StateOf does not compute the sum in that
      // case.
      if (!state.length_matches) {
        report(slot, "length",
               who + (entry.Compressed == 1 ? "unpacks to " : "holds ") +
                   std::to_string(state.produced) +
                   (state.produced > entry.Rlen ? " or more" : "") + " bytes, not its Rlen of " +
                   std::to_string(entry.Rlen));
      } else if (!state.checksum_matches) {
        report(slot, "checksum", who + "does not sum to its Chk of " + std::to_string(entry.Chk));
      }
    }
    // Needs only the entry, so it is also reported for a slot whose data lies outside the file.
    if (bmp::StoredSize(entry.Width, entry.Height) != std::size_t{entry.Rlen}) {
      report(slot, "size",
             who + "is " + std::to_string(entry.Width) + "x" + std::to_string(entry.Height) +
                 ", which takes " + std::to_string(bmp::StoredSize(entry.Width, entry.Height)) +
                 " bytes, not its Rlen of " + std::to_string(entry.Rlen));
    }
  }

  // No two pictures share bytes; laid out in the order of their starts, each ends before the
  // next begins.
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < extents.size(); ++i) {
    const Extent& before = extents[i - 1];
    const Extent& after = extents[i];
    // Ends are exclusive: data at 5000 to 5200 followed by a start of 5200 is fine, while a start
    // of 5199 is reported.
    if (after.start < before.end) {
      std::string text = "\"";
      text += SlotLabel(view.index[static_cast<std::size_t>(after.slot)]);
      text += "\" starts at " + std::to_string(after.start) + ", inside the data of slot " +
              std::to_string(before.slot) + " (" + std::to_string(before.start) + " to " +
              std::to_string(before.end) + ")";
      report(after.slot, "overlap", text);
    }
  }
  // Overlaps were found last, so sorting moves them to their slots, behind the slot's other
  // problems because the sort is stable. Slot 0 comes first.
  std::stable_sort(
      problems.begin(), problems.end(),
      [](const LibraryProblem& a, const LibraryProblem& b) { return a.slot < b.slot; });
  return problems;
}

}  // namespace torvex::library
