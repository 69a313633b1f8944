#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "library/commands.h"
#include "library/names.h"

namespace torvex::library {

using dos::CheckIo;

bool FileExists(dos::FileServices& files, std::string_view name) {
  dos::SearchRec rec;
  const dos::DosError error = files.FindFirst(name, dos::kAnyEntry, rec);
  if (error == dos::DosError::kNoMoreFiles || error == dos::DosError::kFileNotFound ||
      error == dos::DosError::kPathNotFound) {
    return false;
  }
  // A search that fails for another reason says nothing about the file: report it rather than
  // go on as though the file were not there.
  CheckIo(error);
  return true;
}

bool RemovePicture(LibraryState& library, std::string_view name) {
  const std::optional<int> slot = FindSlot(library.index, name);
  if (!slot) return false;

  // The file about to become the backup gets the index as it stands in memory first. Unchanged,
  // that rewrites the same bytes; after an ADD or a removal earlier in the run it is the only way
  // the backup's index comes to describe its data (a removal leaves a zero index on disk), so
  // that a later stop, or a second removal, loses no picture.
  WriteIndex(library);
  library.index_describes_file = false;
  CheckIo(library.file.Close());

  IndexEntry& removed = library.index[*slot];
  removed.Clen = 0;
  removed.Start = 0;
  removed.Name.length = 0;
  const LibraryIndex old_index = library.index;

  if (FileExists(library.files, kBackupName)) CheckIo(library.files.Delete(kBackupName));
  CheckIo(library.files.Rename(library.current_name, kBackupName));
  library.rebuilding = true;

  CheckIo(library.files.Create(library.current_name, library.file));
  // From here the cleared index describes the new file: should writing it fail part way, the
  // write-back at the stop still makes the file a whole, empty library.
  ClearIndex(library.index);
  library.index_describes_file = true;
  const std::vector<std::uint8_t> zero_index(kIndexSize);
  CheckIo(library.file.Write(zero_index));
  std::int64_t new_size = static_cast<std::int64_t>(kIndexSize);

  dos::DosFile backup;
  CheckIo(library.files.Open(kBackupName, backup));
  int n = 0;
  for (int i = 1; i <= kLastSlot; ++i) {
    const IndexEntry& old_entry = old_index[i];
    if (old_entry.Clen == 0) continue;
    // Not cleared first: the read fills all of it, or the run stops.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(old_entry.Clen);
    const std::span<std::uint8_t> bytes(buffer.get(), old_entry.Clen);
    CheckIo(backup.Seek(old_entry.Start));
    CheckIo(backup.ReadExact(bytes));
    CheckIo(library.file.Write(bytes));
    // The slot is filled only once its bytes are in the new file, so that a stop at any point
    // leaves an index that describes exactly what the file holds.
    ++n;
    library.index[n] = old_entry;
    library.index[n].Start = static_cast<std::int32_t>(new_size);
    new_size += old_entry.Clen;
  }
  CheckIo(backup.Close());
  library.rebuilding = false;
  return true;
}

void DeletePicture(LibraryState& library, std::string_view argument) {
  if (argument.empty()) return;
  const std::string name = PictureNameOf(UpperCase(argument));
  if (RemovePicture(library, name)) library.console.WriteLine(name + " deleted.");
}

}  // namespace torvex::library
