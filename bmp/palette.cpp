#include "bmp/palette.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE2__) && !defined(TORVEX_PORTABLE)
#include <emmintrin.h>
#endif

namespace torvex::bmp {

namespace {

int Distance(const PaletteEntry& entry, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return std::abs(entry.red - red) + std::abs(entry.green - green) + std::abs(entry.blue - blue);
}

std::uint32_t PackedColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue;
}

std::size_t ExactSlot(std::uint32_t color, std::size_t slots) {
  return static_cast<std::size_t>((color * 2654435761u) >> 16) % slots;
}

// A red that puts an entry farther from every colour than any real entry can be (765).
constexpr std::int16_t kOutOfReach = 1 << 12;

}  // namespace

std::string GamePaletteCountRefusal(std::uint16_t count) {
  if (IsGamePaletteCount(count)) return {};
  return "declares " + std::to_string(count) + " colours; a palette holds 1 to " +
         std::to_string(kColorCount);
}

bool TakeGamePalette(std::uint16_t count, std::span<const std::uint8_t> table,
                     GamePalette& palette) {
  if (!IsGamePaletteCount(count) || table.size() < std::size_t{count} * kColorEntrySize) {
    return false;
  }
  palette.PaletteCount = count;
  ParsePaletteEntries(table.first(std::size_t{count} * kColorEntrySize), palette.entries);
  return true;
}

std::string PaletteListing(const GamePalette& palette) {
  const std::size_t count = std::min<std::size_t>(palette.PaletteCount, kColorCount);
  std::string listing;
  listing.reserve(count * 24);
  char line[64];
  for (std::size_t i = 0; i < count; ++i) {
    const PaletteEntry& entry = palette.entries[i];
    std::snprintf(line, sizeof line, "%4u%6u%6u%6u\r\n", static_cast<unsigned>(i),
                  unsigned{entry.red}, unsigned{entry.green}, unsigned{entry.blue});
    listing += line;
  }
  return listing;
}

BestFit FindBestFit(const GamePalette& palette, std::uint8_t red, std::uint8_t green,
                    std::uint8_t blue) {
  BestFit fit;
  int best = 0x7FFF;
  const std::size_t count = std::min<std::size_t>(palette.PaletteCount, kColorCount);
  for (std::size_t c = 0; c < count; ++c) {
    const int distance = Distance(palette.entries[c], red, green, blue);
    if (distance == 0) return {static_cast<std::uint8_t>(c), true};
    // Strictly less: of entries at equal distance the lowest index stays.
    if (distance < best) {
      best = distance;
      fit.index = static_cast<std::uint8_t>(c);
    }
  }
  return fit;
}

PaletteSearch::PaletteSearch(const GamePalette& palette) {
  const std::size_t count = std::min<std::size_t>(palette.PaletteCount, kColorCount);
  red_.fill(kOutOfReach);
  for (std::size_t c = 0; c < count; ++c) {
    const PaletteEntry& entry = palette.entries[c];
    red_[c] = entry.red;
    green_[c] = entry.green;
    blue_[c] = entry.blue;
    // Entries in index order, and a colour already there keeps its slot: the first index wins.
    const std::uint32_t color = PackedColor(entry.red, entry.green, entry.blue);
    std::size_t slot = ExactSlot(color, kExactSlots);
    while (exact_colors_[slot] != 0 && exact_colors_[slot] != color + 1) {
      slot = (slot + 1) % kExactSlots;
    }
    if (exact_colors_[slot] == 0) {
      exact_colors_[slot] = color + 1;
      exact_index_[slot] = static_cast<std::uint8_t>(c);
    }
  }
}

BestFit PaletteSearch::Find(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
  const std::uint32_t color = PackedColor(red, green, blue);
  for (std::size_t slot = ExactSlot(color, kExactSlots); exact_colors_[slot] != 0;
       slot = (slot + 1) % kExactSlots) {
    if (exact_colors_[slot] == color + 1) return {exact_index_[slot], true};
  }
  // No entry is at distance 0, so the answer is the lowest index at the smallest distance.
#if defined(__SSE2__) && !defined(TORVEX_PORTABLE)
  // Eight entries at a time: all distances and the smallest of them, then the first entry at it.
  const auto load = [](const std::int16_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  };
  const auto gap = [](__m128i a, __m128i b) {
    const __m128i difference = _mm_sub_epi16(a, b);
    return _mm_max_epi16(difference, _mm_sub_epi16(_mm_setzero_si128(), difference));
  };
  const __m128i r = _mm_set1_epi16(red);
  const __m128i g = _mm_set1_epi16(green);
  const __m128i b = _mm_set1_epi16(blue);
  alignas(16) std::array<std::int16_t, kColorCount> distances;
  __m128i smallest = _mm_set1_epi16(std::numeric_limits<std::int16_t>::max());
  for (std::size_t c = 0; c < kColorCount; c += 8) {
    const __m128i distance = _mm_add_epi16(
        _mm_add_epi16(gap(load(&red_[c]), r), gap(load(&green_[c]), g)), gap(load(&blue_[c]), b));
    _mm_store_si128(reinterpret_cast<__m128i*>(&distances[c]), distance);
    smallest = _mm_min_epi16(smallest, distance);
  }
  smallest = _mm_min_epi16(smallest, _mm_shuffle_epi32(smallest, 0x4E));
  smallest = _mm_min_epi16(smallest, _mm_shuffle_epi32(smallest, 0xB1));
  smallest = _mm_min_epi16(smallest, _mm_srli_epi32(smallest, 16));
  smallest = _mm_shuffle_epi32(_mm_shufflelo_epi16(smallest, 0), 0);
  for (std::size_t c = 0;; c += 8) {
    const auto at =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(load(&distances[c]), smallest)));
    if (at != 0) return {static_cast<std::uint8_t>(c + std::countr_zero(at) / 2), false};
  }
#else
  // The smallest of distance * 256 + index.
  std::int32_t best = std::numeric_limits<std::int32_t>::max();
  for (std::size_t c = 0; c < kColorCount; ++c) {
    const std::int32_t distance =
        std::abs(red_[c] - red) + std::abs(green_[c] - green) + std::abs(blue_[c] - blue);
    best = std::min(best, distance << 8 | static_cast<std::int32_t>(c));
  }
  return {static_cast<std::uint8_t>(best & 0xFF), false};
#endif
}

namespace {

// The answers for every colour of one table against one palette. The files of one ADD are mostly
// drawn with one colour table, and a small picture costs less to read than its 256 searches, so
// the answers for the last table are kept (one set per thread: ADD's workers remap too).
struct TableFits {
  bool known = false;
  std::uint16_t palette_count = 0;
  std::array<PaletteEntry, kColorCount> palette_entries{};
  std::array<std::uint8_t, kColorTableSize> colors{};
  std::array<BestFit, kColorCount> fits{};
  // Every colour of the table is its own index in the palette: nothing to change or report.
  bool identity = false;

  bool Answers(const GamePalette& palette, ColorTable table) const {
    return known && palette_count == palette.PaletteCount &&
           std::memcmp(palette_entries.data(), palette.entries.data(), sizeof palette_entries) ==
               0 &&
           std::memcmp(colors.data(), table.data(), colors.size()) == 0;
  }
};

const TableFits& FitsOf(const GamePalette& palette, ColorTable table) {
  thread_local TableFits last;
  if (last.Answers(palette, table)) return last;
  const PaletteSearch search(palette);
  last.identity = true;
  for (std::size_t i = 0; i < kColorCount; ++i) {
    last.fits[i] = search.Find(table[i * kColorEntrySize + 2], table[i * kColorEntrySize + 1],
                               table[i * kColorEntrySize]);
    last.identity = last.identity && last.fits[i].exact && last.fits[i].index == i;
  }
  last.palette_count = palette.PaletteCount;
  last.palette_entries = palette.entries;
  std::copy(table.begin(), table.end(), last.colors.begin());
  last.known = true;
  return last;
}

}  // namespace

RemapReport RemapToGamePalette(const GamePalette& palette, ColorTable colors,
                               std::span<std::uint8_t> pixels) {
  RemapReport report;
  const TableFits& table_fits = FitsOf(palette, colors);
  if (table_fits.identity) return report;
  const std::array<BestFit, kColorCount>& fits = table_fits.fits;
  std::array<std::uint8_t, kColorCount> color_map{};
  for (std::size_t i = 0; i < kColorCount; ++i) {
    const std::uint8_t blue = colors[i * kColorEntrySize];
    const std::uint8_t green = colors[i * kColorEntrySize + 1];
    const std::uint8_t red = colors[i * kColorEntrySize + 2];
    const BestFit fit = fits[i];
    if (fit.exact) {
      color_map[i] = fit.index;
      continue;
    }
    const bool used = !pixels.empty() &&
                      std::memchr(pixels.data(), static_cast<int>(i), pixels.size()) != nullptr;
    if (report.unmatched.empty()) report.unmatched.reserve(kColorCount - i);
    report.unmatched.push_back({.index = static_cast<std::uint8_t>(i),
                                .red = red,
                                .green = green,
                                .blue = blue,
                                .used = used,
                                .best_fit = fit.index,
                                .best_fit_color = palette.entries[fit.index]});
    color_map[i] = used ? fit.index : 0;
  }
  // A picture drawn in the game palette itself maps every colour to itself.
  bool identity = true;
  for (std::size_t i = 0; i < kColorCount; ++i) identity = identity && color_map[i] == i;
  if (identity) return report;
  for (std::uint8_t& pixel : pixels) pixel = color_map[pixel];
  return report;
}

}  // namespace torvex::bmp
