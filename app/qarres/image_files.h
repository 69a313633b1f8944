#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bmp/palette.h"

// The image files qarres reads and writes. Only the game's own formats are held elsewhere; these
// are the world's formats, through well-kept libraries (libpng, stb_image) where they read them
// right, and by their own definition where they do not.
namespace torvex::qarres {

// 8-bit palette indices in rows of `stride` bytes, of which the first `width` are pixels.
struct IndexedRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  bool bottom_up = false;               // rows stored bottom row first, as a library stores them
  std::span<const std::uint8_t> bytes;  // at least stride * height
};

// A PNG of 8-bit palette indices whose palette is the game palette's 256 entries, exactly their
// 8-bit values (entries past the palette's count are black); rows top first, without padding.
std::vector<std::uint8_t> EncodeIndexedPng(const IndexedRows& rows,
                                           const bmp::GamePalette& palette);

// An 8-bit BMP with a 40-byte header and the game palette as its colour table, rows bottom first
// and padded to 4 bytes: the form that ADD reads back. `rows` must be bottom-up with a stride of
// the width rounded up to 4, so the stored padding goes out as it is.
std::vector<std::uint8_t> EncodeIndexedBmp(const IndexedRows& rows,
                                           const bmp::GamePalette& palette);

// An image with 8 bits of red, green, blue and alpha per pixel, rows top first.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// An image of 8-bit indices into a table of 256 colours (red, green, blue, alpha), rows top first:
// a palette file as it is stored, so that each colour it uses is handled once.
struct PaletteImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::array<std::uint8_t, 4>, 256> colours{};
  std::vector<std::uint8_t> indices;
};

// The size an image file declares, read from its header alone, so that an image too large for a
// library is refused before it is decoded; `palette` when its pixels are palette indices.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool palette = false;
};

// PNG through libpng: palette, grey and true colour, with or without alpha, 1 to 16 bits (16-bit
// samples are scaled to the nearest 8-bit value, as PNM samples are). No gamma or colour-space
// change is applied: the samples are taken as they are stored. Nothing, with `reason` set, when the
// file is not a PNG that decodes.
std::optional<ImageSize> PngSize(std::span<const std::uint8_t> file, std::string& reason);
std::optional<RgbaImage> DecodePng(std::span<const std::uint8_t> file, std::string& reason);
// A palette PNG (one that PngSize calls `palette`) as its indices and palette. An index past the
// palette's entries stands for opaque black, and the entries that tRNS gives no alpha are opaque,
// as DecodePng makes their pixels.
std::optional<PaletteImage> DecodePalettePng(std::span<const std::uint8_t> file,
                                             std::string& reason);

// PBM, PGM and PPM, plain and raw, by the format's own definition: a sample s of the maximum
// value M becomes the 8-bit value nearest to s * 255 / M (halves rounded up), the rule that
// libpng's scaling of 16-bit PNG samples follows too. Cut or malformed files are refused with
// the reason.
std::optional<ImageSize> PnmSize(std::span<const std::uint8_t> file, std::string& reason);
std::optional<RgbaImage> DecodePnm(std::span<const std::uint8_t> file, std::string& reason);

// BMP (the header versions and bit fields torvex's reader leaves, 16-bit pixels), GIF (the first
// frame) and TGA through stb_image.
std::optional<ImageSize> StbSize(std::span<const std::uint8_t> file, std::string& reason);
std::optional<RgbaImage> DecodeWithStb(std::span<const std::uint8_t> file, std::string& reason);

bool IsPng(std::span<const std::uint8_t> file);
bool IsBmp(std::span<const std::uint8_t> file);
bool IsPnm(std::span<const std::uint8_t> file);

}  // namespace torvex::qarres
