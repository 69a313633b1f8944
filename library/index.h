#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The in-memory index as the file holds it.
std::vector<std::uint8_t> IndexBytes(const LibraryIndex& index);
// The index that `bytes` (an index's worth) hold.
LibraryIndex DecodedIndex(std::span<const std::uint8_t> bytes);
// Whether every name of slots 1 to 1024 is one the index load takes.
bool NamesAreValid(const LibraryIndex& index);
// Names slot 0 "HEADER" with the highest named slot in its Clen, and sorts slots 1 to that.
void NameAndSortIndex(LibraryIndex& index);
// Sorts slots first to last by name, in place.
void SortIndex(LibraryIndex& index, int first, int last);
void ClearIndex(LibraryIndex& index);
// The first slot, 1 to 1024, whose name equals `name` exactly.
std::optional<int> FindSlot(const LibraryIndex& index, std::string_view name);

// The index of the open library, kept with a table of its names (each name with the slots that
// hold it, first to last) and of its free slots, so that finding a name or the first free slot
// costs no pass over the 1024 slots. Every change of an entry goes through it, which keeps the
// tables in step; a change of the whole index (a load, a sort, a compaction) builds them anew
// when they are next asked.
class PictureIndex {
 public:
  PictureIndex() { Clear(); }

  const IndexEntry& operator[](std::size_t slot) const { return entries_[slot]; }
  const LibraryIndex& entries() const { return entries_; }

  // The first slot, 1 to 1024, whose name equals `name` exactly (as FindSlot).
  std::optional<int> Find(std::string_view name) const;
  // The first slot, 1 to 1024, that holds no picture (its Clen is 0).
  std::optional<int> FirstFree() const;

  // Puts `entry` in `slot`, 0 to 1024.
  void Set(std::size_t slot, const IndexEntry& entry);
  // Gives the picture of `slot` name `name` (the caller keeps it to what an index takes): the
  // record holds the new name alone, nothing of the old one behind it.
  void Rename(std::size_t slot, std::string_view name);
  void Assign(const LibraryIndex& entries);
  void Decode(std::span<const std::uint8_t, kIndexSize> bytes);
  void Clear();
  // NameAndSortIndex of the entries.
  void NameAndSort();
  std::vector<std::uint8_t> Bytes() const { return IndexBytes(entries_); }

 private:
  static constexpr std::size_t kFreeWords = (kLastSlot + 64) / 64;
  void Forget(std::size_t slot);
  void Note(std::size_t slot);
  void BuildTables() const;
  static std::optional<int> FirstOf(const std::array<std::uint64_t, kFreeWords>& bits);

  LibraryIndex entries_{};
  // Built from entries_ when first needed after a change of the whole index.
  mutable bool tables_built_ = false;
  // The slots of each name but the empty one, first to last; most names have one.
  mutable std::unordered_map<std::string, std::vector<int>> slots_by_name_;
  // Bit s: slot s (1 to 1024) holds no name, or no picture.
  mutable std::array<std::uint64_t, kFreeWords> unnamed_{};
  mutable std::array<std::uint64_t, kFreeWords> free_{};
};

// The first slot of the open library's index named `name`.
inline std::optional<int> FindSlot(const PictureIndex& index, std::string_view name) {
  return index.Find(name);
}

// Names compare byte by byte as unsigned values; on a tie the shorter name is the lesser.
bool NameLess(std::string_view a, std::string_view b);

}  // namespace torvex::library
