#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "library/index.h"

// The journal that an index passes through before it is written in place, as it lies in its file
// beside the library (little-endian):
//   0 magic "TOXK" (u32), 4 library size (u64), 12 sum over the new pictures' bytes (u32),
//   16 the index the library held, 16 + 24600 the index about to replace it,
//   16 + 2 * 24600 a sum over everything before it (u32).
namespace torvex::library {

inline constexpr std::size_t kJournalSize = 4 + 8 + 4 + 2 * kIndexSize + 4;

// A sum over bytes, continued from `hash` (FNV-1a, 32 bits).
std::uint32_t Fnv1a(std::span<const std::uint8_t> bytes, std::uint32_t hash = 2166136261u);

struct Journal {
  std::int64_t library_size = 0;        // the library's size when the journal was written
  std::uint32_t new_pictures = 0;       // the sum over the pictures the new index brings in
  std::vector<std::uint8_t> old_index;  // up to an index's worth; encoded padded with zeros
  std::vector<std::uint8_t> new_index;  // an index's worth

  std::vector<std::uint8_t> Encode() const;
};

enum class JournalDecoding {
  kWhole,     // every byte there and the sum right
  kCutShort,  // made, and its bytes never all reached it: the index was never touched
  kForeign,   // not a journal of this program
};

// What the bytes of a journal file hold; `journal` is set only for a whole one.
JournalDecoding DecodeJournal(std::span<const std::uint8_t> bytes, Journal& journal);

}  // namespace torvex::library
