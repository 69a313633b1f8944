#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace torvex::bench {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kPictureWidth = 320;
inline constexpr int kPictureHeight = 200;

// How the colour table of a fixture BMP relates to the game palette of the fixtures.
enum class Colours {
  kInPalette,  // every entry is the palette entry of the same index: exact matches only
  kBestFit,    // every entry is one step off its palette entry: all 256 need the best-fit search
};

// QARVGA.PAL of the fixtures: 256 distinct entries.
Bytes GamePaletteFile();

// The pixels of fixture picture number `seed`: 320x200 bytes of short noisy stretches between runs
// of 3 to 22 equal bytes, mixed so that the packed form is a little under half the size, which
// puts 1024 of them at about 30 MB. Every byte value occurs.
Bytes FixturePixels(std::uint32_t seed);

// An 8-bit Windows BMP (40-byte header, 256 colours, bottom row first) of 320x200 pixels, or of
// the size given (rows of `pixels` then padded to 4 bytes as stored).
Bytes BmpFile(const Bytes& pixels, Colours colours, int width = kPictureWidth,
              int height = kPictureHeight);

// The library that ADD of the fixture BMPs 0 to count - 1 (named P0000 and on) makes, index
// saved: each picture packed, slots in name order, stored bytes back to back.
Bytes LibraryOfFixtures(int count);

// The library that holds the first `count` pictures of `full` (in slot order), stored back to
// back behind a fresh index.
Bytes FirstPicturesOf(const Bytes& full, int count);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace torvex::bench
