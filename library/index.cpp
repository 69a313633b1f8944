/*
 * Converts the 1025-slot index between its disk records and memory, sorts and searches it by name,
 * and answers lookups from tables kept beside it. The free functions work on a plain array, while
 * PictureIndex wraps such an array and builds its tables on the first Find or FirstFree after the
 * whole index has changed. From then on Set takes a slot's old entry out of the tables, stores the
 * new one and enters it, so tables and array stay in step. Slot 0, the header, stays out of the
 * searches, the sort and the tables.
 */
#include "library/index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/byte_io.h"

namespace torvex::library {

void PictureName::Assign(std::string_view text) {
  // Longer text is cut to eight characters, which keeps the copy inside chars.
  std::size_t count = std::min(text.size(), kNameCapacity);
  length = static_cast<std::uint8_t>(count);
  std::copy_n(text.begin(), count, chars.begin());
}

void DecodeIndex(std::span<const std::uint8_t, kIndexSize> bytes, LibraryIndex& index) {
  ByteReader in(bytes);
  for (IndexEntry& entry : index) {
    // The length byte is taken as it stands, even above eight; view() caps it, and NameIsValid is
    // what refuses it.
    entry.Name.length = in.U8();
    in.Bytes(entry.Name.chars);
    entry.Start = in.I32();
    entry.Clen = in.U16();
    entry.Rlen = in.U16();
    entry.Chk = in.U16();
    entry.Compressed = in.U8();
    entry.Width = in.U16();
    entry.Height = in.U16();
  }
}

void EncodeIndex(const LibraryIndex& index, std::span<std::uint8_t, kIndexSize> bytes) {
  ByteWriter out(bytes);
  // The fields must go out in the order DecodeIndex reads them, or every later field and entry
  // would shift.
  for (const IndexEntry& entry : index) {
    out.U8(entry.Name.length);
    out.Bytes(entry.Name.chars);
    out.I32(entry.Start);
    out.U16(entry.Clen);
    out.U16(entry.Rlen);
    out.U16(entry.Chk);
    out.U8(entry.Compressed);
    out.U16(entry.Width);
    out.U16(entry.Height);
  }
}

// Adds up the field widths that both loops above move: 1 + 8 + 4 + 2 + 2 + 2 + 1 + 2 + 2 = 24. A
// field added to the loops has to be added here too.
static_assert(1 + kNameCapacity + 4 + 2 + 2 + 2 + 1 + 2 + 2 == kEntrySize);

bool NameIsValid(const PictureName& name) {
  // This test comes first because the loop below trusts the length as its bound on chars.
  if (name.length > kNameCapacity) return false;
  for (std::size_t i = 0; i < name.length; ++i) {
    if (name.chars[i] >= 0x80 && name.chars[i] <= 0xFE) return false;
  }
  return true;
}

bool NameLess(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Plain char may be signed, which would sort FFh before "A" instead of after it.
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void ClearIndex(LibraryIndex& index) { index.fill(IndexEntry{}); }

std::optional<int> FindSlot(const LibraryIndex& index, std::string_view name) {
  // Called once per file of an ADD and per command, over all 1024 slots, mostly for a name that
  // is not there: each slot is settled by its length and one masked 8-byte comparison of the
  // characters it holds (the bytes behind a shorter name are whatever they were).
  if (name.size() > kNameCapacity) return std::nullopt;
  const std::size_t length = name.size();
  static_assert(kNameCapacity == sizeof(std::uint64_t));
  std::array<std::uint8_t, kNameCapacity> wanted_bytes{};
  std::array<std::uint8_t, kNameCapacity> mask_bytes{};
  std::copy_n(name.begin(), length, wanted_bytes.begin());
  // For "AB" the mask is FFh in the first two bytes and zero in the other six. Name, mask and slot
  // are all loaded by memcpy, so the machine's byte order does not affect the comparison. An empty
  // name has an all-zero mask, and the length alone decides.
  std::fill_n(mask_bytes.begin(), length, std::uint8_t{0xFF});
  std::uint64_t wanted = 0;
  std::uint64_t mask = 0;
  std::memcpy(&wanted, wanted_bytes.data(), sizeof wanted);
  std::memcpy(&mask, mask_bytes.data(), sizeof mask);
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    const PictureName& candidate = index[slot].Name;
    std::uint64_t held = 0;
    std::memcpy(&held, candidate.chars.data(), sizeof held);
    if ((held & mask) != wanted) continue;
    // Looking for "AB", a slot holding "ABC" also passes the masked comparison; only its length,
    // capped as view() caps it, rules it out.
    const std::size_t candidate_length =
        candidate.length < kNameCapacity ? candidate.length : kNameCapacity;
    if (candidate_length == length) return slot;
  }
  return std::nullopt;
}

void SortIndex(LibraryIndex& index, int first, int last) {
  // Partition exchange around the middle slot's name. The order that equal names end up in
  // follows from these exact steps, so they are kept as they are.
  int i = first;
  int j = last;
  // A copy, because the exchanges below can move the middle slot's entry while its name is still
  // being compared against.
  const PictureName pivot = index[(first + last) / 2].Name;
  do {
    while (NameLess(index[i].Name.view(), pivot.view())) ++i;
    while (NameLess(pivot.view(), index[j].Name.view())) --j;
    // The scans stop at names equal to the pivot, which keeps them inside the range. Exchanging
    // when i equals j changes nothing but moves both past each other, which ends the loop.
    if (i <= j) {
      std::swap(index[i], index[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  // Here j is below i, and any slot between them holds a name equal to the pivot, so it is already
  // in place. The tests skip parts of fewer than two slots.
  if (first < j) SortIndex(index, first, j);
  if (i < last) SortIndex(index, i, last);
}

LibraryIndex DecodedIndex(std::span<const std::uint8_t> bytes) {
  LibraryIndex index;
  // Reads the first kIndexSize bytes; the caller must supply at least that many.
  DecodeIndex(std::span<const std::uint8_t, kIndexSize>(bytes.data(), kIndexSize), index);
  return index;
}

bool NamesAreValid(const LibraryIndex& index) {
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (!NameIsValid(index[slot].Name)) return false;
  }
  return true;
}

std::vector<std::uint8_t> IndexBytes(const LibraryIndex& index) {
  std::vector<std::uint8_t> bytes(kIndexSize);
  EncodeIndex(index, std::span<std::uint8_t, kIndexSize>(bytes.data(), kIndexSize));
  return bytes;
}

void NameAndSortIndex(LibraryIndex& index) {
  IndexEntry& header = index[0];
  header.Name.length = 6;
  std::copy_n("HEADER", 6, header.Name.chars.begin());
  header.Clen = 0;
  // The last named slot wins: with names in slots 1, 2 and 5, Clen becomes 5. Unnamed slots in
  // that range sort to its front, since an empty name is less than every other, so the names then
  // lie in slots 3 to 5.
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (!index[slot].Name.empty()) header.Clen = static_cast<std::uint16_t>(slot);
  }
  if (header.Clen >= 1) SortIndex(index, 1, header.Clen);
}

// --- PictureIndex ------------------------------------------------------------------------------

std::optional<int> PictureIndex::Find(std::string_view name) const {
  if (name.size() > kNameCapacity) return std::nullopt;
  if (!tables_built_) BuildTables();
  // The empty name is not a key of the map; its slots are kept as bits.
  if (name.empty()) return FirstOf(unnamed_);
  const auto found = slots_by_name_.find(std::string(name));
  if (found == slots_by_name_.end()) return std::nullopt;
  // The lists run upward and none is left empty, so the front exists and is the lowest slot.
  return found->second.front();
}

std::optional<int> PictureIndex::FirstFree() const {
  if (!tables_built_) BuildTables();
  return FirstOf(free_);
}

std::optional<int> PictureIndex::FirstOf(const std::array<std::uint64_t, kFreeWords>& bits) {
  for (std::size_t word = 0; word < kFreeWords; ++word) {
    // The lowest set bit is the first slot: bit 3 of word 1 gives 1 * 64 + 3 = 67. Slot 1024 is
    // bit 0 of word 16, the last word.
    if (bits[word] != 0) return static_cast<int>(word * 64 + std::countr_zero(bits[word]));
  }
  return std::nullopt;
}

void PictureIndex::Set(std::size_t slot, const IndexEntry& entry) {
  // Forget reads the old name from entries_, so it must run before the entry is overwritten.
  // Without built tables, storing the entry is enough.
  if (tables_built_ && slot != 0) Forget(slot);
  entries_[slot] = entry;
  if (tables_built_ && slot != 0) Note(slot);
}

void PictureIndex::Rename(std::size_t slot, std::string_view name) {
  IndexEntry entry = entries_[slot];
  // Assign leaves the bytes behind a shorter name alone, so the record is zeroed first.
  entry.Name = PictureName{};
  entry.Name.Assign(name);
  Set(slot, entry);
}

void PictureIndex::Assign(const LibraryIndex& entries) {
  entries_ = entries;
  // Dropping the flag is enough, since BuildTables empties the tables before it fills them.
  tables_built_ = false;
}

void PictureIndex::Decode(std::span<const std::uint8_t, kIndexSize> bytes) {
  DecodeIndex(bytes, entries_);
  tables_built_ = false;
}

void PictureIndex::Clear() {
  ClearIndex(entries_);
  tables_built_ = false;
}

void PictureIndex::NameAndSort() {
  NameAndSortIndex(entries_);
  tables_built_ = false;
}

void PictureIndex::Forget(std::size_t slot) {
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  const std::string_view name = entries_[slot].Name.view();
  if (name.empty()) {
    unnamed_[slot / 64] &= ~bit;
  } else if (const auto held = slots_by_name_.find(std::string(name));
             held != slots_by_name_.end()) {
    std::erase(held->second, static_cast<int>(slot));
    // An emptied list must go with its key, because Find takes the front of whatever list it
    // finds.
    if (held->second.empty()) slots_by_name_.erase(held);
  }
  free_[slot / 64] &= ~bit;
}

void PictureIndex::Note(std::size_t slot) {
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  const std::string_view name = entries_[slot].Name.view();
  if (name.empty()) {
    unnamed_[slot / 64] |= bit;
  } else {
    std::vector<int>& slots = slots_by_name_[std::string(name)];
    // Inserting in order keeps the lowest slot in front: 5 added to 3 and 9 gives 3, 5, 9.
    slots.insert(std::lower_bound(slots.begin(), slots.end(), static_cast<int>(slot)),
                 static_cast<int>(slot));
  }
  // Clen alone decides this, so a slot can have a name and still count as free.
  if (entries_[slot].Clen == 0) free_[slot / 64] |= bit;
}

void PictureIndex::BuildTables() const {
  slots_by_name_.clear();
  unnamed_.fill(0);
  free_.fill(0);
  tables_built_ = true;
  // Going upward through the slots lets push_back leave each list in ascending order.
  for (std::size_t slot = 1; slot <= kLastSlot; ++slot) {
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    const std::string_view name = entries_[slot].Name.view();
    if (name.empty()) {
      unnamed_[slot / 64] |= bit;
    } else {
      slots_by_name_[std::string(name)].push_back(static_cast<int>(slot));
    }
    if (entries_[slot].Clen == 0) free_[slot / 64] |= bit;
  }
}

}  // namespace torvex::library
