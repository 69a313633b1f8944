#include "library/library.h"

#include <vector>

namespace torvex::library {

using dos::Halt;

void LoadIndex(LibraryState& library) {
  library.index_describes_file = false;
  library.index.Clear();
  const std::vector<std::uint8_t>& bytes = library.store.ReadIndex();
  if (bytes.size() < kIndexSize) {
    library.console.WriteLine(
        "Uable to load index. Probably attempting to access an OLD bmp library!");
    throw Halt::Orderly();
  }
  library.index.Decode(std::span<const std::uint8_t, kIndexSize>(bytes.data(), kIndexSize));
  if (!NamesAreValid(library.index.entries())) {
    library.index.Clear();
    library.console.WriteLine(
        "Bad characters detected in bitmap index. Probably attempting to access an OLD");
    library.console.WriteLine("bmp library, or the bmp library has become corrupted.");
    throw Halt::Orderly();
  }
  library.index_describes_file = true;
}

void HoldLibrary(LibraryState& library) {
  library.store.Hold([&] { LoadIndex(library); });
}

void CommitAndRelease(LibraryState& library) {
  if (!library.store.held()) return;
  // In the form the end of the run saves it, as every index this program leaves on disk.
  if (library.index_describes_file) {
    LibraryIndex saved = library.index.entries();
    NameAndSortIndex(saved);
    library.store.CommitIndex(IndexBytes(saved));
  }
  library.store.Release();
}

void WriteIndex(LibraryState& library) { library.store.CommitIndex(library.index.Bytes()); }

void SaveIndex(LibraryState& library) {
  library.index.NameAndSort();
  WriteIndex(library);
}

void OpenLibrary(LibraryState& library, std::string_view chosen_name) {
  // The index in memory stays as it is. Should another run have changed the library since, this
  // run goes on reading the file it opened, which still holds every picture its index names; a
  // change of its own first brings it up to date, and its end writes nothing over the other's.
  if (chosen_name == library.current_name) return;
  if (!library.current_name.empty()) CloseLibrary(library);
  library.current_name = std::string(chosen_name);
  library.index.Clear();
  library.store.Open(library.current_name, [&] { LoadIndex(library); });
}

void CloseLibrary(LibraryState& library) {
  if (library.current_name.empty() || !library.store.is_open()) return;
  if (library.store.HoldIfUnchanged()) SaveIndex(library);
  library.index_describes_file = false;
  library.store.Close();
}

void WriteBackAfterStop(LibraryState& library) noexcept {
  try {
    if (library.store.is_open() && library.index_describes_file &&
        library.store.HoldIfUnchanged()) {
      SaveIndex(library);
    }
  } catch (const Halt&) {
    // The stop that brought us here is the one reported.
  }
  library.index_describes_file = false;
  try {
    // What a removal cut short left beside the library goes now; should that fail, the next run
    // clears it away.
    if (library.store.held()) library.store.ClearAwayAfterStop();
  } catch (const Halt&) {
  }
  library.store.CloseAfterStop();
}

}  // namespace torvex::library
