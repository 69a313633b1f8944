#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/file_services.h"

namespace torvex::library {

inline constexpr std::size_t kSlotCount = 1025;  // slot 0 is the header, 1 to 1024 hold pictures
inline constexpr int kLastSlot = 1024;
inline constexpr std::size_t kEntrySize = 24;
inline constexpr std::size_t kIndexSize = kSlotCount * kEntrySize;  // 24600
inline constexpr std::size_t kNameCapacity = 8;
// The library file as it was before the latest removal; one name for all libraries.
inline constexpr std::string_view kBackupName = "BMPLIB.bak";

// A picture name as the index stores it: a length byte and eight character bytes. The bytes behind
// the length are not part of the name, but are kept so that they are written back as loaded.
struct PictureName {
  std::uint8_t length = 0;
  std::array<std::uint8_t, kNameCapacity> chars{};

  // The characters of the name (never more than the eight the record holds).
  std::string_view view() const {
    return {reinterpret_cast<const char*>(chars.data()),
            length < kNameCapacity ? length : kNameCapacity};
  }
  bool empty() const { return length == 0; }
  // Sets the name; the caller keeps it to eight characters. Bytes behind it stay as they were.
  void Assign(std::string_view text);
};

// One slot of the index. On disk (24 bytes, little-endian):
//   0 name length, 1..8 name characters, 9 Start (i32), 13 Clen (u16), 15 Rlen (u16),
//   17 Chk (u16), 19 Compressed (u8), 20 Width (u16), 22 Height (u16).
struct IndexEntry {
  PictureName Name;
  std::int32_t Start = 0;
  std::uint16_t Clen = 0;  // 0 marks the slot as free
  std::uint16_t Rlen = 0;
  std::uint16_t Chk = 0;
  std::uint8_t Compressed = 0;  // 1: stored bytes are run-length packed
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
};

using LibraryIndex = std::array<IndexEntry, kSlotCount>;

// The name check of the index load: a name is bad when it is longer than eight characters or holds
// a byte from 80h to FEh; FFh and everything below 80h pass. A library holding a bad name in any
// slot but the header does not load.
bool NameIsValid(const PictureName& name);

void DecodeIndex(std::span<const std::uint8_t, kIndexSize> bytes, LibraryIndex& index);
void EncodeIndex(const LibraryIndex& index, std::span<std::uint8_t, kIndexSize> bytes);

// The open library of a run and the services it works through.
struct LibraryState {
  LibraryState(dos::FileServices& file_services, dos::Console& out)
      : files(file_services), console(out) {}

  dos::FileServices& files;
  dos::Console& console;
  LibraryIndex index{};      // the one in-memory index of the open library
  dos::DosFile file;         // LibraryFile
  std::string current_name;  // CurrentLibraryName; empty while none is open
  // True while the in-memory index describes what the open file holds, so that writing it back
  // loses nothing. It is false while a removal is under way and after an index that failed to
  // load.
  bool index_describes_file = false;

  // How the open library stands on disk, so that no run writes over another run's change.
  std::string disk_name;                 // the library's file name as spelt on disk
  std::vector<std::uint8_t> disk_index;  // the index on disk as this run last read or wrote it
  dos::FileIdentity identity;            // the file that `file` is
  bool held = false;                     // this run holds the library's lock for a change
  bool data_unsynced = false;     // picture bytes appended since the file last reached the disk
  bool removal_in_place = false;  // the latest removal's compacted library has taken the name
  // Whether an index can be written through a journal beside the library (the directory takes
  // new entries), decided when this run first takes the library for a change.
  bool journal_possible = true;
  // The journal beside the library marks an ADD into a library whose index is all zero, so that
  // a stop before the index names the new pictures drops their bytes again.
  bool append_marked = false;
  // Lines said once in a run, whatever library they concern.
  bool said_waiting = false;
  bool said_unprotected = false;
  // Files beside a library that this run found not to be its own and left alone, said once.
  std::vector<std::string> left_alone;

  // Where the lines of our own for standard error go; null: to standard error itself.
  std::string* notices = nullptr;
};

// Makes `chosen_name` the open library: saves and closes the one open before, opens the chosen
// one (creating it with an empty index when it does not exist) and loads its index.
void OpenLibrary(LibraryState& library, std::string_view chosen_name);
// Reads and validates the index of the open file; stops the run on a short or bad index.
void LoadIndex(LibraryState& library);
// Names slot 0, sorts the named slots and writes the whole index to offset 0, through the journal
// that keeps it whole whatever stops the run. The file stays open.
void SaveIndex(LibraryState& library);
// Writes the in-memory index to offset 0 as it stands, unsorted, the same way.
void WriteIndex(LibraryState& library);
// The in-memory index as the file holds it.
std::vector<std::uint8_t> IndexBytes(const LibraryIndex& index);
// Names slot 0 "HEADER" with the highest named slot in its Clen, and sorts slots 1 to that.
void NameAndSortIndex(LibraryIndex& index);
// Sorts slots first to last by name, in place.
void SortIndex(LibraryIndex& index, int first, int last);
void ClearIndex(LibraryIndex& index);
// The first slot, 1 to 1024, whose name equals `name` exactly.
std::optional<int> FindSlot(const LibraryIndex& index, std::string_view name);

// Names compare byte by byte as unsigned values; on a tie the shorter name is the lesser.
bool NameLess(std::string_view a, std::string_view b);

// The stop of a run: when the open library's index still describes its file it is saved, as at
// the normal end of a run, whatever a removal left half done is cleared away, and the file is
// closed. A failure here is not reported again.
void WriteBackAfterStop(LibraryState& library) noexcept;
// The normal end of a run: save and close the open library, if any.
void CloseLibrary(LibraryState& library);

}  // namespace torvex::library
