#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/display/frame_image.h"

namespace torvex::display {

// How screen pages are compressed; the benchmark's baseline writes its frames the same way.
// Rows are not filtered (filters do not suit palette indices), and deflate looks only for runs of
// the byte before (zlib's Z_RLE strategy): a screen is mostly long runs of one colour, and this
// finds them for a small part of the cost of the default search, in files barely larger.
inline constexpr int kPageDeflateLevel = 6;
inline constexpr int kPageDeflateStrategy = 3;  // Z_RLE

// The bytes of `image` as an 8-bit RGB PNG file.
std::vector<std::uint8_t> EncodePng(const RgbImage& image);
// The bytes of `image` as an 8-bit palette PNG file, its palette the image's 256 colours.
std::vector<std::uint8_t> EncodePng(const IndexedRows& image);
// The image of an 8-bit RGB (or RGBA, alpha dropped) PNG file, or nothing when it is not one.
std::optional<RgbImage> DecodePng(const std::vector<std::uint8_t>& bytes);

// Writes `image` to `path`; false when the file cannot be written.
bool WritePngFile(const std::filesystem::path& path, const RgbImage& image);
bool WritePngFile(const std::filesystem::path& path, const IndexedRows& image);
std::optional<RgbImage> ReadPngFile(const std::filesystem::path& path);

}  // namespace torvex::display
