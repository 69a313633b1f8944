#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bmp/palette.h"
#include "platform/dos/console.h"
#include "platform/dos/file_services.h"

namespace torvex::bmp {

// n rounded up to a multiple of 4: the length of a stored picture row.
constexpr std::uint32_t RoundUp4(std::uint32_t n) { return (n + 3) & ~std::uint32_t{3}; }

// The picture blocks are allocated and copied with a 16-bit length, so one never reaches 64 KB.
inline constexpr std::size_t kPictureSizeLimit = 65536;

// An 8-bit raster of game palette indices: Height rows of RoundUp4(Width) bytes, bottom row first.
// The bytes after the first Width of a row are padding. This is what a library stores, unpacked.
struct Picture {
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads a BMP file and converts it to a Picture in the game palette, which must be loaded. The
// colour remapping reports on `out` as it goes. Returns false, with `picture` untouched, when the
// file cannot be opened or is not a BMP of a kind read here; stops the run with "File too small!"
// when the pixel data it declares runs past the end of the file.
//
// Read are 1-, 4-, 8-, 24- and 32-bit pictures behind a 40-byte Windows header, uncompressed or
// (8- and 4-bit) run-length encoded, top-down ones included, and 1-, 4-, 8- and 24-bit pictures
// behind a 12-byte OS/2 header.
bool LoadBmp(dos::FileServices& files, dos::Console& out, const GamePalette& palette,
             std::string_view file_name, Picture& picture);

inline constexpr std::size_t kInfoBlockSize = 40 + kColorTableSize;  // 1064
inline constexpr std::size_t kFileHeaderSize = 14;

// The working record of one LoadBmp. Every buffer is empty while absent.
struct BmpLoadState {
  std::string file_name;
  std::vector<std::uint8_t> file_buffer;
  std::int64_t FileSize = 0;
  std::int64_t read_position = 0;
  // First the bytes between the file header and the pixel data, at last the InfoBlock's size.
  std::int64_t header_span = 0;
  // An information header in the Windows layout (bytes 0 to 39), then 256 colour entries of
  // blue, green, red, unused; what the file does not fill stays zero, so reads as black.
  std::vector<std::uint8_t> InfoBlock;
  std::uint16_t ColorCount = 0;  // colour entries of an OS/2 file
  std::uint16_t compression = 0;
  std::int64_t ImageSize = 0;  // pixel-data bytes, all inside the file once located
  std::int64_t pixel_data = 0;  // where the pixels begin in the file buffer
};

// The steps of LoadBmp, in order.
bool ReadWholeFile(dos::FileServices& files, BmpLoadState& state);
bool CheckFileHeader(BmpLoadState& state);
bool ReadInfoHeader(BmpLoadState& state);
bool LocatePixels(BmpLoadState& state, dos::Console& out);
// Turns the located pixels into `picture`, remapped to the game palette; false for a kind of
// picture not read here or one that does not fit its limits.
bool DecodePixels(BmpLoadState& state, const GamePalette& palette, dos::Console& out,
                  Picture& picture);
void ReleaseLoadState(BmpLoadState& state);

}  // namespace torvex::bmp
