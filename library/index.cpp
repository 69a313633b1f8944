#include "library/index.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "library/store.h"
#include "platform/byte_io.h"

namespace torvex::library {

using dos::CheckIo;
using dos::DosError;
using dos::Halt;

void PictureName::Assign(std::string_view text) {
  std::size_t count = std::min(text.size(), kNameCapacity);
  length = static_cast<std::uint8_t>(count);
  std::copy_n(text.begin(), count, chars.begin());
}

void DecodeIndex(std::span<const std::uint8_t, kIndexSize> bytes, LibraryIndex& index) {
  ByteReader in(bytes);
  for (IndexEntry& entry : index) {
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

static_assert(1 + kNameCapacity + 4 + 2 + 2 + 2 + 1 + 2 + 2 == kEntrySize);

bool NameIsValid(const PictureName& name) {
  if (name.length > kNameCapacity) return false;
  for (std::size_t i = 0; i < name.length; ++i) {
    if (name.chars[i] >= 0x80 && name.chars[i] <= 0xFE) return false;
  }
  return true;
}

bool NameLess(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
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
  const PictureName pivot = index[(first + last) / 2].Name;
  do {
    while (NameLess(index[i].Name.view(), pivot.view())) ++i;
    while (NameLess(pivot.view(), index[j].Name.view())) --j;
    if (i <= j) {
      std::swap(index[i], index[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (first < j) SortIndex(index, first, j);
  if (i < last) SortIndex(index, i, last);
}

void LoadIndex(LibraryState& library) {
  library.index_describes_file = false;
  ClearIndex(library.index);
  std::vector<std::uint8_t> bytes(kIndexSize);
  std::size_t count = 0;
  CheckIo(library.file.Seek(0));
  CheckIo(library.file.Read(bytes, count));
  CheckIo(library.file.Identify(library.identity));
  bytes.resize(count);
  library.disk_index = bytes;
  if (count < kIndexSize) {
    library.console.WriteLine(
        "Uable to load index. Probably attempting to access an OLD bmp library!");
    throw Halt::Orderly();
  }
  DecodeIndex(std::span<const std::uint8_t, kIndexSize>(bytes.data(), kIndexSize), library.index);
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (!NameIsValid(library.index[slot].Name)) {
      ClearIndex(library.index);
      library.console.WriteLine(
          "Bad characters detected in bitmap index. Probably attempting to access an OLD");
      library.console.WriteLine("bmp library, or the bmp library has become corrupted.");
      throw Halt::Orderly();
    }
  }
  library.index_describes_file = true;
}

std::vector<std::uint8_t> IndexBytes(const LibraryIndex& index) {
  std::vector<std::uint8_t> bytes(kIndexSize);
  EncodeIndex(index, std::span<std::uint8_t, kIndexSize>(bytes.data(), kIndexSize));
  return bytes;
}

void WriteIndex(LibraryState& library) { CommitIndex(library, IndexBytes(library.index)); }

void NameAndSortIndex(LibraryIndex& index) {
  IndexEntry& header = index[0];
  header.Name.length = 6;
  std::copy_n("HEADER", 6, header.Name.chars.begin());
  header.Clen = 0;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (!index[slot].Name.empty()) header.Clen = static_cast<std::uint16_t>(slot);
  }
  if (header.Clen >= 1) SortIndex(index, 1, header.Clen);
}

void SaveIndex(LibraryState& library) {
  NameAndSortIndex(library.index);
  WriteIndex(library);
}

void OpenLibrary(LibraryState& library, std::string_view chosen_name) {
  // The index in memory stays as it is. Should another run have changed the library since, this
  // run goes on reading the file it opened, which still holds every picture its index names; a
  // change of its own first brings it up to date, and its end writes nothing over the other's.
  if (chosen_name == library.current_name) return;
  if (!library.current_name.empty()) CloseLibrary(library);
  library.current_name = std::string(chosen_name);
  ClearIndex(library.index);
  AttachLibrary(library);
}

void CloseLibrary(LibraryState& library) {
  if (library.current_name.empty() || !library.file.is_open()) return;
  if (MayWriteBack(library)) SaveIndex(library);
  library.index_describes_file = false;
  ReleaseLibrary(library);
  CheckIo(library.file.Close());
}

void WriteBackAfterStop(LibraryState& library) noexcept {
  try {
    if (library.file.is_open() && library.index_describes_file && MayWriteBack(library)) {
      SaveIndex(library);
    }
  } catch (const Halt&) {
    // The stop that brought us here is the one reported.
  }
  library.index_describes_file = false;
  try {
    // What a removal cut short left beside the library goes now; should that fail, the next run
    // clears it away.
    if (library.held) ClearAwayAfterStop(library);
  } catch (const Halt&) {
  }
  ReleaseLibrary(library);
  try {
    if (library.file.is_open()) (void)library.file.Close();
  } catch (const Halt&) {
    // An interrupt the test seam injects here; the handle closes the file as it goes.
  }
}

}  // namespace torvex::library
