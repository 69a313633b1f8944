#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "library/commands.h"
#include "library/library.h"
#include "library/names.h"

namespace torvex::library {

using dos::CheckIo;

bool SearchFinds(dos::FileServices& files, std::string_view name) {
  bool found = false;
  // A search that fails for another reason than finding nothing says nothing about the file:
  // report it rather than go on as though the file were not there.
  CheckIo(files.SearchFinds(name, found));
  return found;
}

namespace {

// The removal of the picture in `slot` of the held library, with `replacement` if any.
void RemoveSlot(LibraryState& library, int slot, const std::optional<Replacement>& replacement) {
  // The file about to become the backup gets the index as it stands in memory first, in the form
  // the end of the run saves it (named, counted and sorted), so that the backup is a library like
  // any other: after an ADD earlier in the run that is the only way its index comes to describe
  // its data, and after an earlier removal the only way it holds any index at all. An index this
  // run has not changed stays on disk as it was loaded, sorted or not.
  if (library.index.Bytes() != library.store.disk_index()) {
    LibraryIndex saved = library.index.entries();
    NameAndSortIndex(saved);
    library.store.CommitIndex(IndexBytes(saved));
  }
  library.index_describes_file = false;
  library.store.CheckRewritable();

  IndexEntry removed = library.index[static_cast<std::size_t>(slot)];
  removed.Clen = 0;
  removed.Start = 0;
  removed.Name.length = 0;
  library.index.Set(static_cast<std::size_t>(slot), removed);
  const LibraryIndex old_index = library.index.entries();

  // The remaining pictures, in slot order and without gaps. Pictures that lie next to each other
  // in the old file are copied as one span.
  LibraryIndex compacted{};
  std::vector<StoredSpan> spans;
  std::int64_t new_size = static_cast<std::int64_t>(kIndexSize);
  int n = 0;
  for (int i = 1; i <= kLastSlot; ++i) {
    const IndexEntry& old_entry = old_index[i];
    if (old_entry.Clen == 0) continue;
    if (old_entry.Start < 0) CheckIo(dos::DosError::kSeekError);
    ++n;
    compacted[n] = old_entry;
    compacted[n].Start = static_cast<std::int32_t>(new_size);
    new_size += old_entry.Clen;
    if (!spans.empty() && spans.back().start + spans.back().length == old_entry.Start) {
      spans.back().length += old_entry.Clen;
    } else {
      spans.push_back({old_entry.Start, old_entry.Clen});
    }
  }

  if (replacement) {
    ++n;
    compacted[n] = replacement->entry;
    compacted[n].Start = static_cast<std::int32_t>(new_size);
  }

  // The copy holds its index from the start, in the order the end of the run saves it, so that
  // it is a whole library the moment it takes the library's name, and the save at the end of a
  // run that changes nothing more writes nothing.
  LibraryIndex saved = compacted;
  NameAndSortIndex(saved);
  const std::vector<std::uint8_t> saved_bytes = IndexBytes(saved);
  library.store.Rewrite(saved_bytes, spans,
                        replacement ? replacement->stored : std::span<const std::uint8_t>());

  library.index.Assign(compacted);
  library.index_describes_file = true;
}

}  // namespace

bool RemovePicture(LibraryState& library, std::string_view name,
                   const std::optional<Replacement>& replacement) {
  // Another run may have changed the library since this one read it; the name is looked up in
  // the index as it stands now.
  HoldLibrary(library);
  const std::optional<int> slot = FindSlot(library.index, name);
  if (!slot) return false;
  RemoveSlot(library, *slot, replacement);
  return true;
}

bool RemovePictureAt(LibraryState& library, int slot, std::string_view expected) {
  HoldLibrary(library);
  if (slot < 1 || slot > kLastSlot || library.index[slot].Clen == 0 ||
      library.index[slot].Name.view() != expected) {
    return false;
  }
  RemoveSlot(library, slot, std::nullopt);
  return true;
}

bool DeletePicture(LibraryState& library, std::string_view argument) {
  if (argument.empty()) return false;
  const std::string name = PictureNameOf(UpperCase(argument));
  bool removed = false;
  try {
    removed = RemovePicture(library, name);
  } catch (const dos::Halt&) {
    // A stop once the compacted library has taken its place leaves the picture removed, and the
    // user is told so before the stop is reported (an interrupt at the end of the removal too).
    if (library.store.rewrite_in_place()) library.console.WriteLineBeforeStop(name + " deleted.");
    throw;
  }
  if (removed) library.console.WriteLineBeforeStop(name + " deleted.");
  return removed;
}

}  // namespace torvex::library
