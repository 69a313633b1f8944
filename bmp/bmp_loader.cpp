#include "bmp/bmp_loader.h"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/byte_io.h"

namespace torvex::bmp {

using dos::CheckIo;

namespace {

constexpr std::uint16_t kSignature = 19778;  // "BM"
constexpr std::uint32_t kWindowsHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 12;
constexpr std::uint16_t kUncompressed = 0;
constexpr std::uint16_t kRle8 = 1;
constexpr std::uint16_t kRle4 = 2;
// No picture of less than 64 KB needs a file anywhere near this; anything larger is not read.
constexpr std::int64_t kFileSizeLimit = 16 * 1024 * 1024;

// Offsets of the Windows information header fields inside the InfoBlock.
constexpr std::size_t kWidthField = 4;
constexpr std::size_t kHeightField = 8;
constexpr std::size_t kBitsField = 14;
constexpr std::size_t kColorTable = 40;

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  ByteReader in(bytes);
  in.Seek(at);
  return in.U32();
}
std::uint16_t U16At(std::span<const std::uint8_t> bytes, std::size_t at) {
  ByteReader in(bytes);
  in.Seek(at);
  return in.U16();
}

// The geometry the picture will have, settled before any pixel is decoded.
struct Layout {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool top_down = false;
  std::size_t stride = 0;  // RoundUp4(width)
  std::size_t size = 0;    // stride * height
};

bool SettleLayout(const BmpLoadState& state, Layout& layout) {
  const auto width = static_cast<std::int32_t>(U32At(state.InfoBlock, kWidthField));
  const auto height = static_cast<std::int32_t>(U32At(state.InfoBlock, kHeightField));
  if (width < 0 || width > 0xFFFF) return false;
  // A negative height marks rows stored top row first.
  const std::int64_t rows = height < 0 ? -std::int64_t{height} : std::int64_t{height};
  if (rows > 0xFFFF) return false;
  layout.width = static_cast<std::uint16_t>(width);
  layout.height = static_cast<std::uint16_t>(rows);
  layout.top_down = height < 0;
  layout.stride = RoundUp4(layout.width);
  const std::uint64_t size = std::uint64_t{layout.stride} * layout.height;
  if (size >= kPictureSizeLimit) return false;
  layout.size = static_cast<std::size_t>(size);
  return true;
}

// Row `file_row` of the file, counted as stored, is picture row (bottom first):
std::size_t PictureRow(const Layout& layout, std::size_t file_row) {
  return layout.top_down ? layout.height - 1 - file_row : file_row;
}

// Uncompressed rows of `bits` (1, 4 or 8) per pixel, expanded to one colour index per byte.
bool DecodeIndexedRows(std::span<const std::uint8_t> data, unsigned bits, const Layout& layout,
                       std::vector<std::uint8_t>& pixels) {
  const std::size_t file_stride = RoundUp4((std::uint32_t{layout.width} * bits + 7) / 8);
  if (file_stride * layout.height > data.size()) return false;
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
  return true;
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
// the rule of a colour table, and the colours without an exact match are summed up in one line.
bool DecodeTrueColor(std::span<const std::uint8_t> data, unsigned bits, const Layout& layout,
                     const GamePalette& palette, dos::Console& out,
                     std::vector<std::uint8_t>& pixels) {
  const std::size_t bytes_per_pixel = bits / 8;
  const std::size_t file_stride = RoundUp4(static_cast<std::uint32_t>(layout.width * bytes_per_pixel));
  if (file_stride * layout.height > data.size()) return false;
  const PaletteSearch search(palette);
  std::unordered_map<std::uint32_t, std::uint8_t> matched;
  std::size_t inexact = 0;
  for (std::size_t row = 0; row < layout.height; ++row) {
    const std::uint8_t* source = data.data() + row * file_stride;
    std::uint8_t* target = pixels.data() + PictureRow(layout, row) * layout.stride;
    for (std::size_t x = 0; x < layout.width; ++x) {
      const std::uint8_t* pixel = source + x * bytes_per_pixel;
      const std::uint32_t rgb = std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 |
                                pixel[0];
      auto found = matched.find(rgb);
      if (found == matched.end()) {
        const BestFit fit = search.Find(pixel[2], pixel[1], pixel[0]);
        if (!fit.exact) ++inexact;
        found = matched.emplace(rgb, fit.index).first;
      }
      target[x] = found->second;
    }
  }
  if (inexact > 0) {
    out.WriteLine("**- Unable to MAP " + std::to_string(inexact) + " of " +
                  std::to_string(matched.size()) + " colors exactly; mapped in best-fit.");
  }
  return true;
}

}  // namespace

bool ReadWholeFile(dos::FileServices& files, BmpLoadState& state) {
  dos::DosFile file;
  if (files.Open(state.file_name, file) != dos::DosError::kNone) return false;
  std::int64_t size = 0;
  CheckIo(file.Size(size));
  if (size > kFileSizeLimit) {
    CheckIo(file.Close());
    return false;
  }
  state.file_buffer.assign(static_cast<std::size_t>(size), 0);
  CheckIo(file.ReadExact(state.file_buffer));
  CheckIo(file.Close());
  state.FileSize = size;
  return true;
}

bool CheckFileHeader(BmpLoadState& state) {
  state.read_position += static_cast<std::int64_t>(kFileHeaderSize);
  if (state.read_position > state.FileSize) return false;
  ByteReader in(state.file_buffer);
  const std::uint16_t signature = in.U16();
  in.Skip(8);
  const std::int32_t pixel_offset = in.I32();
  return in.ok() && signature == kSignature && pixel_offset >= 14;
}

bool ReadInfoHeader(BmpLoadState& state) {
  const std::span<const std::uint8_t> file(state.file_buffer);
  const auto pixel_offset = static_cast<std::int32_t>(U32At(file, 10));
  // Kept whole rather than to 16 bits, so that a far offset is never taken for a near one.
  state.header_span = std::int64_t{pixel_offset} - static_cast<std::int64_t>(kFileHeaderSize);
  const std::size_t info_at = kFileHeaderSize;
  state.read_position += state.header_span;
  if (state.read_position > state.FileSize) return false;

  ByteReader in(file);
  in.Seek(info_at);
  const std::uint32_t header_size = in.U32();
  if (!in.ok()) return false;

  if (header_size == kWindowsHeaderSize) {
    in.Seek(info_at + 16);
    const std::uint32_t compression = in.U32();
    const std::uint32_t data_size = in.U32();
    if (!in.ok()) return false;
    state.compression = static_cast<std::uint16_t>(compression);
    if (state.compression != kUncompressed && state.compression != kRle8 &&
        state.compression != kRle4) {
      return false;
    }
    // The size field is taken as the unsigned count it is, so a huge one reads as too big for
    // the file rather than as a negative size.
    state.ImageSize = data_size != 0 ? std::int64_t{data_size} : state.FileSize - pixel_offset;
    state.InfoBlock.assign(kInfoBlockSize, 0);
    // The header, its colour table and whatever lies before the pixels, as far as the block holds.
    const auto span = static_cast<std::size_t>(
        std::min<std::int64_t>(state.header_span, static_cast<std::int64_t>(kInfoBlockSize)));
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(info_at), span,
                state.InfoBlock.begin());
  } else if (header_size == kOs2HeaderSize) {
    const std::uint16_t width = in.U16();
    const std::uint16_t height = in.U16();
    const std::uint16_t planes = in.U16();
    const std::uint16_t bits = in.U16();
    if (!in.ok()) return false;
    // 2 to the power of the depth, cut to the 256 entries of the block.
    state.ColorCount = static_cast<std::uint16_t>(bits == 24 ? 0u : bits >= 8 ? 256u : 1u << bits);
    state.ImageSize = state.FileSize - pixel_offset;
    state.InfoBlock.assign(kInfoBlockSize, 0);
    ByteWriter header(state.InfoBlock);
    header.U32(kWindowsHeaderSize);
    header.U32(width);
    header.U32(height);
    header.U16(planes);  // byte 12
    header.U16(bits);
    // Three-byte entries become blue, green, red, 0. Only those before the pixel data are
    // colours: a table shorter than the depth declares leaves the rest black, as in a Windows
    // file, instead of taking pixels for colours.
    const std::int64_t table_end = pixel_offset;
    for (std::size_t i = 0; i < state.ColorCount; ++i) {
      std::array<std::uint8_t, 3> entry{};
      if (static_cast<std::int64_t>(in.position() + entry.size()) > table_end) break;
      if (!in.Bytes(entry)) break;
      std::copy(entry.begin(), entry.end(),
                state.InfoBlock.begin() + static_cast<std::ptrdiff_t>(kColorTable + i * 4));
    }
  } else {
    return false;
  }
  state.header_span = static_cast<std::int64_t>(kInfoBlockSize);
  return true;
}

bool LocatePixels(BmpLoadState& state, dos::Console& out) {
  state.pixel_data = state.read_position;
  state.read_position += state.ImageSize;
  if (state.read_position > state.FileSize) {
    out.WriteLine("File too small!");
    throw dos::Halt::Orderly();
  }
  return true;
}

bool DecodePixels(BmpLoadState& state, const GamePalette& palette, dos::Console& out,
                  Picture& picture) {
  Layout layout;
  if (!SettleLayout(state, layout)) return false;
  const std::uint16_t bits = U16At(state.InfoBlock, kBitsField);
  // Some writers put the unpadded size of the rows in the size field. Uncompressed rows are
  // therefore read as far as the file holds them, never less than the field gives, so that every
  // row is remapped with the rest; run-length data ends where the field says.
  std::size_t length = static_cast<std::size_t>(state.ImageSize);
  if (state.compression == kUncompressed) {
    const std::size_t row_bytes = RoundUp4((std::uint32_t{layout.width} * bits + 7) / 8);
    const std::size_t in_file = static_cast<std::size_t>(state.FileSize - state.pixel_data);
    length = std::max(length, std::min(row_bytes * layout.height, in_file));
  }
  const std::span<std::uint8_t> data =
      std::span(state.file_buffer).subspan(static_cast<std::size_t>(state.pixel_data), length);
  const ColorTable colors(state.InfoBlock.data() + kColorTable, kColorTableSize);

  std::vector<std::uint8_t> pixels(layout.size, 0);
  if (state.compression == kUncompressed && bits == 8) {
    // Stored as the picture is kept, so the file's own bytes are remapped, its padding and any
    // bytes after the last row with them, and then taken over.
    if (layout.size > data.size()) return false;
    RemapToGamePalette(palette, colors, data, out);
    for (std::size_t row = 0; row < layout.height; ++row) {
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(row * layout.stride), layout.stride,
                  pixels.begin() + static_cast<std::ptrdiff_t>(PictureRow(layout, row) *
                                                               layout.stride));
    }
  } else if (state.compression == kUncompressed && (bits == 1 || bits == 4)) {
    if (!DecodeIndexedRows(data, bits, layout, pixels)) return false;
    RemapToGamePalette(palette, colors, pixels, out);
  } else if ((state.compression == kRle8 && bits == 8) ||
             (state.compression == kRle4 && bits == 4)) {
    // Run-length pictures are always stored bottom row first.
    if (layout.top_down) return false;
    DecodeRle(data, bits, layout, pixels);
    RemapToGamePalette(palette, colors, pixels, out);
  } else if (state.compression == kUncompressed && (bits == 24 || bits == 32)) {
    if (!DecodeTrueColor(data, bits, layout, palette, out, pixels)) return false;
  } else {
    return false;
  }
  picture.Width = layout.width;
  picture.Height = layout.height;
  picture.pixels = std::move(pixels);
  return true;
}

void ReleaseLoadState(BmpLoadState& state) {
  state.file_buffer = {};
  state.InfoBlock = {};
}

bool LoadBmp(dos::FileServices& files, dos::Console& out, const GamePalette& palette,
             std::string_view file_name, Picture& picture) {
  BmpLoadState state;
  state.file_name = std::string(file_name);
  if (!ReadWholeFile(files, state)) return false;
  bool loaded = CheckFileHeader(state) && ReadInfoHeader(state) && LocatePixels(state, out) &&
                DecodePixels(state, palette, out, picture);
  ReleaseLoadState(state);
  return loaded;
}

}  // namespace torvex::bmp
