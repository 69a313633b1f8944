#pragma once

// A small BMP and palette writer for fixtures: every file the tests and the sample set read is
// made here, so each kind of BMP the loader accepts or refuses can be built byte by byte.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace torvex::test {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// A picture as a person sees it: rows top first, one colour index per pixel.
struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;  // width * height, top row first
  std::vector<Rgb> colors;
  std::uint8_t At(int x, int top_row) const {
    return indices[static_cast<std::size_t>(top_row * width + x)];
  }
};

// The file's structures; `pixels` is the stored pixel data as it stands.
struct BmpFile {
  std::uint32_t header_size = 40;  // 40, or 12 for OS/2; 108 and 124 are written as 40 plus zeros
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows top first
  std::uint16_t bits = 8;
  std::uint32_t compression = 0;
  std::vector<Rgb> colors;
  std::vector<std::uint8_t> pixels;
  std::optional<std::uint32_t> size_field;  // the pixel-data size; the data's length by default
  std::size_t gap = 0;                      // bytes between colour table and pixels
};

inline void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// Overwrites the 32-bit field at `at` of an encoded file.
inline void PutU32At(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::vector<std::uint8_t> EncodeBmp(const BmpFile& bmp) {
  const bool os2 = bmp.header_size == 12;
  const std::size_t entry = os2 ? 3 : 4;
  const std::size_t info = bmp.header_size;
  const std::size_t offset = 14 + info + bmp.colors.size() * entry + bmp.gap;
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  PutU32(out, static_cast<std::uint32_t>(offset + bmp.pixels.size()));
  PutU32(out, 0);
  PutU32(out, static_cast<std::uint32_t>(offset));
  PutU32(out, bmp.header_size);
  if (os2) {
    PutU16(out, static_cast<std::uint32_t>(bmp.width));
    PutU16(out, static_cast<std::uint32_t>(bmp.height));
    PutU16(out, 1);
    PutU16(out, bmp.bits);
  } else {
    PutU32(out, static_cast<std::uint32_t>(bmp.width));
    PutU32(out, static_cast<std::uint32_t>(bmp.height));
    PutU16(out, 1);
    PutU16(out, bmp.bits);
    PutU32(out, bmp.compression);
    PutU32(out, bmp.size_field.value_or(static_cast<std::uint32_t>(bmp.pixels.size())));
    PutU32(out, 2835);
    PutU32(out, 2835);
    PutU32(out, static_cast<std::uint32_t>(bmp.colors.size()));
    PutU32(out, 0);
    out.resize(14 + info, 0);
  }
  for (const Rgb& c : bmp.colors) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    if (!os2) out.push_back(0);
  }
  out.resize(out.size() + bmp.gap, 0xEE);
  out.insert(out.end(), bmp.pixels.begin(), bmp.pixels.end());
  return out;
}

inline std::size_t Stride(std::size_t bytes) { return (bytes + 3) & ~std::size_t{3}; }

// Uncompressed rows of 1, 4 or 8 bits per pixel, each padded to 4 bytes with zeros.
inline std::vector<std::uint8_t> StoreRows(const IndexedImage& image, unsigned bits,
                                           bool top_down = false) {
  const std::size_t stride = Stride((static_cast<std::size_t>(image.width) * bits + 7) / 8);
  std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(image.height), 0);
  for (int row = 0; row < image.height; ++row) {
    const int top_row = top_down ? row : image.height - 1 - row;
    for (int x = 0; x < image.width; ++x) {
      const std::size_t bit = static_cast<std::size_t>(x) * bits;
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      out[static_cast<std::size_t>(row) * stride + bit / 8] |=
          static_cast<std::uint8_t>(image.At(x, top_row) << shift);
    }
  }
  return out;
}

// 24- or 32-bit rows: each pixel its colour's blue, green, red (and a zero).
inline std::vector<std::uint8_t> StoreTrueColor(const IndexedImage& image, unsigned bits,
                                                bool top_down = false) {
  const std::size_t per_pixel = bits / 8;
  const std::size_t stride = Stride(static_cast<std::size_t>(image.width) * per_pixel);
  std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(image.height), 0);
  for (int row = 0; row < image.height; ++row) {
    const int top_row = top_down ? row : image.height - 1 - row;
    for (int x = 0; x < image.width; ++x) {
      const Rgb& c = image.colors[image.At(x, top_row)];
      std::uint8_t* p = &out[static_cast<std::size_t>(row) * stride + x * per_pixel];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
  return out;
}

// How StoreRle writes a picture beyond its plain form (runs of one colour, absolute runs, an end of
// line after each row and an end of picture).
struct RleStyle {
  // RLE4 only: a stretch of two alternating colours as one encoded run of both.
  bool two_colour_runs = false;
  // Stretches of colour 0 skipped with deltas, also from one row into a later one, and the colour
  // 0 at the top of the picture left to the end of picture.
  bool deltas = false;
};

// RLE8 (bits 8) or RLE4 (bits 4), rows bottom first.
inline std::vector<std::uint8_t> StoreRle(const IndexedImage& image, unsigned bits,
                                          RleStyle style = {}) {
  std::vector<std::uint8_t> out;
  auto put = [&out](std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  };
  const int width = image.width;
  const int height = image.height;
  // Rows counted as stored, bottom first.
  auto at = [&](int x, int row) { return image.At(x, height - 1 - row); };
  int row = 0;
  int x = 0;
  while (row < height) {
    if (x >= width) {
      put({0, 0});
      ++row;
      x = 0;
      continue;
    }
    if (style.deltas && at(x, row) == 0) {
      // Where the colour 0 from here ends, in this row or a later one.
      int end_x = x;
      int end_row = row;
      while (end_row < height && at(end_x, end_row) == 0) {
        if (++end_x == width) {
          end_x = 0;
          ++end_row;
        }
      }
      if (end_row == height) break;  // the end of picture leaves the rest at 0
      if (end_row > row || end_x - x >= 2) {
        // A delta moves right and up only: left of here, the end of line goes first.
        if (end_x < x) {
          put({0, 0});
          ++row;
          x = 0;
        }
        while (x != end_x || row != end_row) {
          const int dx = std::min(end_x - x, 255);
          const int dy = std::min(end_row - row, 255);
          put({0, 2, dx, dy});
          x += dx;
          row += dy;
        }
        continue;
      }
    }
    int run = 1;
    while (x + run < width && run < 255 && at(x + run, row) == at(x, row)) ++run;
    if (bits == 4 && style.two_colour_runs && run == 1) {
      int pair = 1;
      while (x + pair < width && pair < 255 && at(x + pair, row) == at(x + pair % 2, row)) ++pair;
      if (pair >= 3) {
        put({pair, at(x, row) << 4 | at(x + 1, row)});
        x += pair;
        continue;
      }
    }
    if (run >= 2 || width - x < 3) {
      const std::uint8_t v = at(x, row);
      put({run, bits == 8 ? v : v << 4 | v});
      x += run;
      continue;
    }
    int count = 0;
    while (x + count < width && count < 254 &&
           (x + count + 1 >= width || at(x + count, row) != at(x + count + 1, row))) {
      ++count;
    }
    if (count < 3) count = 3;
    put({0, count});
    std::size_t bytes = 0;
    if (bits == 8) {
      for (int i = 0; i < count; ++i) out.push_back(at(x + i, row));
      bytes = static_cast<std::size_t>(count);
    } else {
      for (int i = 0; i < count; i += 2) {
        const std::uint8_t hi = at(x + i, row);
        const std::uint8_t lo = i + 1 < count ? at(x + i + 1, row) : 0;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
      }
      bytes = (static_cast<std::size_t>(count) + 1) / 2;
    }
    if (bytes % 2 == 1) out.push_back(0);
    x += count;
  }
  put({0, 1});
  return out;
}

enum class BmpKind {
  kIndexed8,
  kIndexed4,
  kIndexed1,
  kRle8,
  kRle4,
  kRle8Deltas,  // RLE8 with the colour 0 skipped by deltas
  kRle4Deltas,  // RLE4 likewise, and with runs of two colours
  kTrue24,
  kTrue32,
  kOs2Indexed8,
  kOs2Indexed4,
  kOs2Indexed1,
  kOs2True24,
};

// The image written as a file of one kind. Palette kinds carry the image's colour table.
inline std::vector<std::uint8_t> WriteBmp(const IndexedImage& image, BmpKind kind,
                                          bool top_down = false) {
  BmpFile bmp;
  bmp.width = image.width;
  bmp.height = top_down ? -image.height : image.height;
  bmp.colors = image.colors;
  switch (kind) {
    case BmpKind::kIndexed8: bmp.pixels = StoreRows(image, 8, top_down); break;
    case BmpKind::kIndexed4:
      bmp.bits = 4;
      bmp.pixels = StoreRows(image, 4, top_down);
      break;
    case BmpKind::kIndexed1:
      bmp.bits = 1;
      bmp.pixels = StoreRows(image, 1, top_down);
      break;
    case BmpKind::kRle8:
      bmp.compression = 1;
      bmp.pixels = StoreRle(image, 8);
      break;
    case BmpKind::kRle4:
      bmp.bits = 4;
      bmp.compression = 2;
      bmp.pixels = StoreRle(image, 4);
      break;
    case BmpKind::kRle8Deltas:
      bmp.compression = 1;
      bmp.pixels = StoreRle(image, 8, {.deltas = true});
      break;
    case BmpKind::kRle4Deltas:
      bmp.bits = 4;
      bmp.compression = 2;
      bmp.pixels = StoreRle(image, 4, {.two_colour_runs = true, .deltas = true});
      break;
    case BmpKind::kTrue24:
    case BmpKind::kTrue32:
      bmp.bits = kind == BmpKind::kTrue24 ? 24 : 32;
      bmp.colors.clear();
      bmp.pixels = StoreTrueColor(image, bmp.bits, top_down);
      break;
    case BmpKind::kOs2Indexed8:
    case BmpKind::kOs2Indexed4:
    case BmpKind::kOs2Indexed1:
      bmp.header_size = 12;
      bmp.bits = kind == BmpKind::kOs2Indexed8 ? 8 : kind == BmpKind::kOs2Indexed4 ? 4 : 1;
      bmp.pixels = StoreRows(image, bmp.bits);
      break;
    case BmpKind::kOs2True24:
      bmp.header_size = 12;
      bmp.bits = 24;
      bmp.colors.clear();
      bmp.pixels = StoreTrueColor(image, 24);
      break;
  }
  return EncodeBmp(bmp);
}

// A QARVGA.PAL file: the count, then blue, green, red and an unused byte per entry.
inline std::vector<std::uint8_t> PaletteFile(const std::vector<Rgb>& entries,
                                             std::optional<std::uint16_t> count = {}) {
  std::vector<std::uint8_t> out;
  PutU16(out, count.value_or(static_cast<std::uint16_t>(entries.size())));
  for (const Rgb& c : entries) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0x5A);  // not used by anyone; nonzero so a reader that takes it shows
  }
  return out;
}

// A game palette for tests: entry 0 black, every other entry a colour of its own.
inline Rgb GameColor(int i) {
  if (i == 0) return {0, 0, 0};
  return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3),
          static_cast<std::uint8_t>(255 - i)};
}

inline std::vector<std::uint8_t> GamePaletteFile() {
  std::vector<Rgb> entries;
  for (int i = 0; i < 256; ++i) entries.push_back(GameColor(i));
  return PaletteFile(entries);
}

}  // namespace torvex::test
