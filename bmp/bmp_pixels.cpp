#include "bmp/bmp_pixels.h"

#include <algorithm>
#include <unordered_map>

namespace torvex::bmp {
namespace {

constexpr std::uint16_t kUncompressed = 0;
constexpr std::uint16_t kRle8 = 1;
constexpr std::uint16_t kRle4 = 2;

// The geometry the picture will have, settled before any pixel is decoded.
struct Layout {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool top_down = false;
  std::size_t stride = 0;  // RoundUp4(width)
  std::size_t size = 0;    // stride * height
};

Refusal SettleLayout(const BmpHeader& header, Layout& layout) {
  const std::int32_t width = header.width;
  const std::int32_t height = header.height;
  if (width < 0 || width > 0xFFFF) return {RefusalReason::kWidth, width};
  // A negative height marks rows stored top row first.
  const std::int64_t rows = height < 0 ? -std::int64_t{height} : std::int64_t{height};
  if (rows > 0xFFFF) return {RefusalReason::kHeight, rows};
  layout.width = static_cast<std::uint16_t>(width);
  layout.height = static_cast<std::uint16_t>(rows);
  layout.top_down = height < 0;
  layout.stride = RoundUp4(layout.width);
  const std::uint64_t size = StoredSize(layout.width, layout.height);
  if (size >= kSegmentSize) {
    return {RefusalReason::kTooLarge, static_cast<std::int64_t>(size), kSegmentSize};
  }
  layout.size = static_cast<std::size_t>(size);
  return {};
}

Refusal RowsBeyond(std::size_t needed, std::size_t there) {
  return {RefusalReason::kRowsBeyondData, static_cast<std::int64_t>(needed),
          static_cast<std::int64_t>(there)};
}

// Row `file_row` of the file, counted as stored, is picture row (bottom first):
std::size_t PictureRow(const Layout& layout, std::size_t file_row) {
  return layout.top_down ? layout.height - 1 - file_row : file_row;
}

// Uncompressed rows of `bits` (1, 4 or 8) per pixel, expanded to one colour index per byte.
Refusal DecodeIndexedRows(std::span<const std::uint8_t> data, unsigned bits, const Layout& layout,
                          std::vector<std::uint8_t>& pixels) {
  const std::size_t file_stride = RoundUp4((std::uint32_t{layout.width} * bits + 7) / 8);
  if (file_stride * layout.height > data.size()) {
    return RowsBeyond(file_stride * layout.height, data.size());
  }
  const unsigned per_byte = 8 / bits;
  const auto mask = static_cast<std::uint8_t>((1u << bits) - 1);
  for (std::size_t row = 0; row < layout.height; ++row) {
    const std::uint8_t* source = data.data() + row * file_stride;
    std::uint8_t* target = pixels.data() + PictureRow(layout, row) * layout.stride;
    for (std::size_t x = 0; x < layout.width; ++x) {
      const unsigned shift = 8 - bits * (1 + static_cast<unsigned>(x % per_byte));
      target[x] = static_cast<std::uint8_t>((source[x / per_byte] >> shift) & mask);
    }
  }
  return {};
}

// The run-length encodings of BMP files: RLE8 (a count and an index) and RLE4 (a count and two
// alternating nibbles), with the escapes end of line, end of picture, delta and absolute run.
// Rows go bottom first; pixels that fall outside the picture are dropped, and data that stops
// early leaves the rest of the picture at index 0.
void DecodeRle(std::span<const std::uint8_t> data, unsigned bits, const Layout& layout,
               std::vector<std::uint8_t>& pixels) {
  std::size_t at = 0;
  std::size_t x = 0;
  std::size_t y = 0;
  auto put = [&](std::uint8_t index) {
    if (x < layout.width && y < layout.height) pixels[y * layout.stride + x] = index;
    ++x;
  };
  while (at + 2 <= data.size()) {
    const std::uint8_t count = data[at];
    const std::uint8_t value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i) {
        if (bits == 8) {
          put(value);
        } else {
          put(static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F));
        }
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return;
    } else if (value == 2) {  // delta: move right and up
      if (at + 2 > data.size()) return;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
      const std::size_t bytes = bits == 8 ? value : (std::size_t{value} + 1) / 2;
      const std::size_t padded = bytes + (bytes & 1);
      if (at + bytes > data.size()) return;
      for (unsigned i = 0; i < value; ++i) {
        if (bits == 8) {
          put(data[at + i]);
        } else {
          const std::uint8_t pair = data[at + i / 2];
          put(static_cast<std::uint8_t>(i % 2 == 0 ? pair >> 4 : pair & 0x0F));
        }
      }
      at += std::min(padded, data.size() - at);
    }
    if (y >= layout.height) return;
  }
}

// 24- and 32-bit pixels (blue, green, red[, unused]). Each distinct colour is matched once, by
// the rule of a colour table, and the colours without an exact match are counted.
Refusal DecodeTrueColor(std::span<const std::uint8_t> data, unsigned bits, const Layout& layout,
                        const GamePalette& palette, std::vector<std::uint8_t>& pixels,
                        RemapReport& report) {
  const std::size_t bytes_per_pixel = bits / 8;
  const std::size_t file_stride =
      RoundUp4(static_cast<std::uint32_t>(layout.width * bytes_per_pixel));
  if (file_stride * layout.height > data.size()) {
    return RowsBeyond(file_stride * layout.height, data.size());
  }
  const PaletteSearch search(palette);
  std::unordered_map<std::uint32_t, std::uint8_t> matched;
  std::size_t inexact = 0;
  for (std::size_t row = 0; row < layout.height; ++row) {
    const std::uint8_t* source = data.data() + row * file_stride;
    std::uint8_t* target = pixels.data() + PictureRow(layout, row) * layout.stride;
    for (std::size_t x = 0; x < layout.width; ++x) {
      const std::uint8_t* pixel = source + x * bytes_per_pixel;
      const std::uint32_t rgb =
          std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0];
      auto found = matched.find(rgb);
      if (found == matched.end()) {
        const BestFit fit = search.Find(pixel[2], pixel[1], pixel[0]);
        if (!fit.exact) ++inexact;
        found = matched.emplace(rgb, fit.index).first;
      }
      target[x] = found->second;
    }
  }
  report.inexact_colors = inexact;
  report.distinct_colors = matched.size();
  return {};
}

}  // namespace

DecodeResult DecodePixels(const BmpHeader& header, std::span<std::uint8_t> file,
                          const GamePalette& palette) {
  DecodeResult result;
  Layout layout;
  if (Refusal refusal = SettleLayout(header, layout); refusal.reason != RefusalReason::kNone) {
    result.refusal = refusal;
    return result;
  }
  const std::uint16_t bits = header.bits;
  const std::uint16_t compression = header.compression;
  // Some writers put the unpadded size of the rows in the size field. Uncompressed rows are
  // therefore read as far as the file holds them, never less than the field gives, so that every
  // row is remapped with the rest; run-length data ends where the field says.
  std::size_t length = static_cast<std::size_t>(header.image_size);
  const auto pixel_data = static_cast<std::size_t>(header.pixel_offset);
  if (compression == kUncompressed) {
    const std::size_t row_bytes = RoundUp4((std::uint32_t{layout.width} * bits + 7) / 8);
    const std::size_t in_file = file.size() - pixel_data;
    length = std::max(length, std::min(row_bytes * layout.height, in_file));
  }
  const std::span<std::uint8_t> data = file.subspan(pixel_data, length);
  const ColorTable colors(header.colors);
  Refusal refusal;

  std::vector<std::uint8_t> pixels;
  if (compression == kUncompressed && bits == 8) {
    // Stored as the picture is kept, so the file's own bytes are remapped, its padding and any
    // bytes after the last row with them, and then taken over: every byte of the picture comes
    // from the file.
    if (layout.size > data.size()) {
      result.refusal = RowsBeyond(layout.size, data.size());
      return result;
    }
    result.remap = RemapToGamePalette(palette, colors, data);
    if (!layout.top_down) {
      pixels.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(layout.size));
    } else {
      pixels.reserve(layout.size);
      for (std::size_t row = layout.height; row-- > 0;) {
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(row * layout.stride);
        pixels.insert(pixels.end(), first, first + static_cast<std::ptrdiff_t>(layout.stride));
      }
    }
  } else if (compression == kUncompressed && (bits == 1 || bits == 4)) {
    pixels.assign(layout.size, 0);
    refusal = DecodeIndexedRows(data, bits, layout, pixels);
    if (refusal.reason == RefusalReason::kNone) {
      result.remap = RemapToGamePalette(palette, colors, pixels);
    }
  } else if ((compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4)) {
    // Run-length pictures are always stored bottom row first.
    if (layout.top_down) {
      result.refusal = {RefusalReason::kTopDownRunLength};
      return result;
    }
    pixels.assign(layout.size, 0);
    DecodeRle(data, bits, layout, pixels);
    result.remap = RemapToGamePalette(palette, colors, pixels);
  } else if (compression == kUncompressed && (bits == 24 || bits == 32)) {
    pixels.assign(layout.size, 0);
    refusal = DecodeTrueColor(data, bits, layout, palette, pixels, result.remap);
  } else {
    refusal = {RefusalReason::kPixelFormat, bits};
  }
  if (refusal.reason != RefusalReason::kNone) {
    result.refusal = refusal;
    return result;
  }
  result.ok = true;
  result.picture = {layout.width, layout.height, std::move(pixels)};
  return result;
}

}  // namespace torvex::bmp
