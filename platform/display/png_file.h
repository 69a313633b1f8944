#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/display/frame_image.h"

namespace torvex::display {

// The bytes of `image` as an 8-bit RGB PNG file.
std::vector<std::uint8_t> EncodePng(const RgbImage& image);
// The bytes of `image` as an 8-bit palette PNG file, its palette the image's 256 colours; none
// when it has no rows.
std::vector<std::uint8_t> EncodePng(const IndexedScreen& image);
// The image of an 8-bit RGB (or RGBA, alpha dropped) PNG file, or nothing when it is not one.
std::optional<RgbImage> DecodePng(const std::vector<std::uint8_t>& bytes);

// Writes `image` to `path`; false when the file cannot be written.
bool WritePngFile(const std::filesystem::path& path, const RgbImage& image);
// The page writer's: the reason, when not written, is the system's or libpng's.
png::PngWrite WritePngFile(const std::filesystem::path& path, const IndexedScreen& image);
std::optional<RgbImage> ReadPngFile(const std::filesystem::path& path);

}  // namespace torvex::display
