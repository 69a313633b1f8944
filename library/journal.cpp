/*
 * Packs a library size, a sum over new pictures and two indexes into one block of fixed size,
 * closed by a checksum, and sorts the bytes of such a block into whole, cut short or foreign.
 * Encode and DecodeJournal share the same fixed offsets, so a change to one needs the same change
 * in the other.
 */
#include "library/journal.h"

#include <algorithm>

#include "platform/byte_io.h"

namespace torvex::library {

namespace {

constexpr std::uint32_t kJournalMagic = 0x4B584F54;  // "TOXK"
constexpr std::size_t kJournalHeader = 4 + 8 + 4;

}  // namespace

std::uint32_t Fnv1a(std::span<const std::uint8_t> bytes, std::uint32_t hash) {
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

std::vector<std::uint8_t> Journal::Encode() const {
  std::vector<std::uint8_t> bytes(kJournalSize);
  ByteWriter out(bytes);
  out.U32(kJournalMagic);
  out.U32(static_cast<std::uint32_t>(library_size));
  out.U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(library_size) >> 32));
  out.U32(new_pictures);
  const std::span<std::uint8_t> all(bytes);
  out.Bytes(std::span<const std::uint8_t>(old_index).first(std::min(old_index.size(), kIndexSize)));
  // A second writer starts at byte 16 + 24600 = 24616, so the new index lands in its place however
  // short old_index was.
  ByteWriter tail(all.subspan(kJournalHeader + kIndexSize));
  tail.Bytes(
      std::span<const std::uint8_t>(new_index).first(std::min(new_index.size(), kIndexSize)));
  ByteWriter sum(all.last(4));
  sum.U32(Fnv1a(std::span<const std::uint8_t>(bytes).first(kJournalSize - 4)));
  return bytes;
}

JournalDecoding DecodeJournal(std::span<const std::uint8_t> bytes, Journal& journal) {
  // Zeros must be tested before the magic, or a zero-filled file would count as foreign. An empty
  // file passes this test as well.
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
    return JournalDecoding::kCutShort;
  }
  if (bytes.size() < 4) return JournalDecoding::kForeign;
  ByteReader in(bytes);
  if (in.U32() != kJournalMagic) return JournalDecoding::kForeign;
  // Past the magic, any other size, longer ones included, counts as cut short; the fixed offsets
  // below rely on this.
  if (bytes.size() != kJournalSize) return JournalDecoding::kCutShort;
  const auto body = bytes.first(kJournalSize - 4);
  ByteReader sum_in(bytes.last(4));
  if (sum_in.U32() != Fnv1a(body)) return JournalDecoding::kCutShort;
  const std::uint64_t size_low = in.U32();
  journal.library_size =
      static_cast<std::int64_t>(size_low | (static_cast<std::uint64_t>(in.U32()) << 32));
  journal.new_pictures = in.U32();
  const auto old_index = body.subspan(kJournalHeader, kIndexSize);
  const auto new_index = body.subspan(kJournalHeader + kIndexSize, kIndexSize);
  journal.old_index.assign(old_index.begin(), old_index.end());
  journal.new_index.assign(new_index.begin(), new_index.end());
  return JournalDecoding::kWhole;
}

}  // namespace torvex::library
