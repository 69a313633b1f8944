/*
 * Builds test pictures, palettes and picture libraries in memory from small integers, so equal
 * arguments give equal bytes. The game palette and the colour tables of the BMPs come from one
 * formula, which keeps them tied together entry by entry. Pixels come from a seeded generator and
 * are packed slot by slot behind room held for the index, which is filled in once the offsets are
 * known. A shorter library is cut from a full one by copying its packed bytes and rewriting the
 * offsets.
 */
#include "bench/fixtures.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>

#include "codec/rle.h"
#include "library/index.h"

namespace torvex::bench {
namespace {

struct Rgb {
  std::uint8_t red, green, blue;
};

// Blue alone tells the entries apart; red and green spread them over the cube so that a
// best-fit search has real work to do.
Rgb PaletteEntry(int i) {
  // The mask keeps red even, so setting its low bit in BmpFile moves it by exactly one: entry 1
  // has red 18 here and 19 there.
  return {static_cast<std::uint8_t>((i * 13 + 5) & 0xFE), static_cast<std::uint8_t>(i * 7 + 3),
          static_cast<std::uint8_t>(i)};
}

// splitmix64: small, fast, and the same fixtures on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint32_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }

 private:
  std::uint64_t state_;
};

// Stores the low byte first whatever the machine's own order, and drops bits above the sixteenth:
// 256 becomes 0 then 1.
void PutU16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutEntry(Bytes& out, Rgb c) {
  out.push_back(c.blue);
  out.push_back(c.green);
  out.push_back(c.red);
  out.push_back(0);
}

void PutU32(Bytes& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

}  // namespace

Bytes GamePaletteFile() {
  Bytes out;
  PutU16(out, 256);
  for (int i = 0; i < 256; ++i) {
    PutEntry(out, PaletteEntry(i));
  }
  return out;
}

Bytes FixturePixels(std::uint32_t seed) {
  constexpr std::size_t kSize = std::size_t{kPictureWidth} * kPictureHeight;
  // The odd multiplier keeps different seeds at different starting states modulo 2^64; seed 0
  // starts at 1.
  Random random(seed * 0x100000001B3ULL + 1);
  Bytes pixels;
  pixels.reserve(kSize);
  for (int value = 0; value < 256; ++value) pixels.push_back(static_cast<std::uint8_t>(value));
  while (pixels.size() < kSize) {
    std::uint32_t pick = random.Next();
    // One draw settles kind, length and value from different bits. 0x41000500 leaves 20 modulo
    // 100, so it is a run, of 3 + 5 = 8 bytes of 0x41.
    if (pick % 100 < 47) {
      std::size_t length = 3 + (pick >> 8) % 20;
      pixels.insert(pixels.end(), length, static_cast<std::uint8_t>(pick >> 24));
    } else {
      std::size_t length = 1 + (pick >> 8) % 8;
      for (std::size_t i = 0; i < length; ++i) {
        pixels.push_back(static_cast<std::uint8_t>(random.Next()));
      }
    }
  }
  // The last stretch can pass the end by up to 21 bytes, so the surplus is cut.
  pixels.resize(kSize);
  return pixels;
}

Bytes BmpFile(const Bytes& pixels, Colours colours, int width, int height) {
  // The two headers and the colour table take 1078 bytes, so 64000 bytes of pixels make a file of
  // 65078.
  constexpr std::uint32_t kPixelOffset = 14 + 40 + 256 * 4;
  Bytes out;
  out.reserve(kPixelOffset + pixels.size());
  out.push_back('B');
  out.push_back('M');
  PutU32(out, static_cast<std::uint32_t>(kPixelOffset + pixels.size()));
  PutU32(out, 0);
  PutU32(out, kPixelOffset);
  PutU32(out, 40);
  PutU32(out, static_cast<std::uint32_t>(width));
  PutU32(out, static_cast<std::uint32_t>(height));
  PutU16(out, 1);  // planes
  PutU16(out, 8);  // bits per pixel
  PutU32(out, 0);  // no compression
  PutU32(out, static_cast<std::uint32_t>(pixels.size()));
  PutU32(out, 2835);  // 72 dpi
  PutU32(out, 2835);
  PutU32(out, 256);
  PutU32(out, 0);
  for (int i = 0; i < 256; ++i) {
    Rgb c = PaletteEntry(i);
    // Red one step off keeps every other entry farther away, so the best fit is still entry i,
    // found only after the whole palette is searched.
    if (colours == Colours::kBestFit) c.red = static_cast<std::uint8_t>(c.red | 1);
    PutEntry(out, c);
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes LibraryOfFixtures(int count) {
  using library::kIndexSize;
  library::LibraryIndex index{};
  // Room for the index comes first, so out.size() in the loop is already an offset from the start
  // of the library.
  Bytes out(kIndexSize);
  Bytes packed(codec::PackedBound(std::size_t{kPictureWidth} * kPictureHeight));
  for (int slot = 1; slot <= count; ++slot) {
    Bytes pixels = FixturePixels(static_cast<std::uint32_t>(slot - 1));
    std::uint16_t clen = codec::PackRle(pixels, packed);
    library::IndexEntry& entry = index[slot];
    char name[16];
    std::snprintf(name, sizeof name, "P%04d", slot - 1);
    entry.Name.Assign(name);
    entry.Start = static_cast<std::int32_t>(out.size());
    entry.Clen = clen;
    entry.Rlen = static_cast<std::uint16_t>(pixels.size());
    entry.Chk = 0;  // no sum is kept for pictures of 32768 bytes or more
    entry.Compressed = 1;
    entry.Width = kPictureWidth;
    entry.Height = kPictureHeight;
    out.insert(out.end(), packed.begin(), packed.begin() + clen);
  }
  // Slot 0 carries the picture count in Clen, which is why the pictures start at slot 1.
  index[0].Name.Assign("HEADER");
  index[0].Clen = static_cast<std::uint16_t>(count);
  // Encoding waits for the last insert: the entries are complete by then, and growth can no longer
  // move the storage that the span points to.
  library::EncodeIndex(index, std::span<std::uint8_t, kIndexSize>(out.data(), kIndexSize));
  return out;
}

Bytes FirstPicturesOf(const Bytes& full, int count) {
  using library::kIndexSize;
  if (full.size() < kIndexSize) throw std::runtime_error("the full library has no index");
  library::LibraryIndex index{};
  library::DecodeIndex(std::span<const std::uint8_t, kIndexSize>(full.data(), kIndexSize), index);
  library::LibraryIndex kept{};
  kept[0] = index[0];
  kept[0].Clen = static_cast<std::uint16_t>(count);
  Bytes out(kIndexSize);
  for (int slot = 1; slot <= count; ++slot) {
    const library::IndexEntry& entry = index[slot];
    // A Clen of zero counts as a missing picture. The sign is tested before the cast because a
    // Start of -1 with a Clen of 5 would wrap round to 4 and pass the size test.
    if (entry.Clen == 0 || entry.Start < 0 ||
        static_cast<std::size_t>(entry.Start) + entry.Clen > full.size()) {
      throw std::runtime_error("the full library has fewer pictures than needed");
    }
    kept[slot] = entry;
    // The packed bytes are copied unchanged, so Start is the one field that has to be worked out
    // again.
    kept[slot].Start = static_cast<std::int32_t>(out.size());
    out.insert(out.end(), full.begin() + entry.Start, full.begin() + entry.Start + entry.Clen);
  }
  library::EncodeIndex(kept, std::span<std::uint8_t, kIndexSize>(out.data(), kIndexSize));
  return out;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // This also catches a failed open, since writing to a stream that has already failed leaves the
  // failure set.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace torvex::bench
