#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/dos/file_services.h"
#include "video/driver.h"
#include "video/video_system.h"

namespace torvex::graphics {

// Which font the text state uses. Values other than these three are accepted and change nothing
// but CurrentFont.
enum FontKind : std::uint8_t {
  kNoFont = 0,
  kFont8x8 = 1,
  kFont8x12 = 2,
  kFont8x14 = 3,
};

inline constexpr std::size_t kFont8x8Size = std::size_t{256} * 8;
inline constexpr std::size_t kLargeFontSize =
    std::size_t{256} * 14;  // room for the 8x14 font, or the 8x12

enum class GlyphTableKind { kFont8x8, kLargeFont };

// The text drawing state of a run: the font tables (glyph bytes held reordered, see
// ReorderGlyphByte), which font is loaded where, and the font the next character is drawn with.
struct TextState {
  explicit TextState(dos::FileServices& file_services) : files(file_services) {}

  dos::FileServices& files;
  // The fonts installed with the program, read when the current directory has none.
  std::filesystem::path installed_fonts;
  std::array<std::uint8_t, kFont8x8Size> Font8x8Table{};
  // Holds the 8x12 or the 8x14 font, whichever was loaded last.
  std::array<std::uint8_t, kLargeFontSize> LargeFontTable{};
  std::uint8_t LargeFontLoaded = kNoFont;
  std::uint8_t RequestedFont = kFont8x8;
  std::uint8_t CurrentFont = kNoFont;
  std::uint16_t FontHeight = 0;
  GlyphTableKind GlyphTable = GlyphTableKind::kFont8x8;
};

// The glyph byte as held in memory: the two 2-bit pairs of each nibble swapped, the order in
// which DrawGlyph takes the pixels out. The swap is its own inverse.
constexpr std::uint8_t ReorderGlyphByte(std::uint8_t b) {
  return static_cast<std::uint8_t>(((b >> 2) & 0x33) | ((b << 2) & 0xCC));
}

// Each loader reads its whole font file into its table; false, with the table as it was, when the
// file cannot be opened. A short file or a failing close stops the run.
bool LoadFont8x8(TextState& text);
bool LoadFont8x12(TextState& text);
bool LoadFont8x14(TextState& text);

void SelectFont(TextState& text, std::uint8_t kind);

// Rows of the cells the next DrawChar draws, once it has selected the requested font.
std::uint16_t NextCellHeight(const TextState& text);

// The 16-bit cell a character is drawn from: code, foreground in bits 8-11, background in 12-15.
constexpr std::uint16_t CellWord(std::uint8_t code, std::uint16_t foreground,
                                 std::uint16_t background) {
  return static_cast<std::uint16_t>(code | ((foreground & 0x0F) << 8) |
                                    ((background & 0x0F) << 12));
}

// Draws the cell of `CellWord` whose top-left pixel is at `offset` of 64 KB bank `bank`, one
// glyph row per scan line, moving to the next bank between rows where a row passes the window's
// end. A row that would itself straddle the end of the window is drawn up to the end only.
void DrawGlyph(video::VideoSystem& video, TextState& text, std::uint16_t bank, std::uint16_t offset,
               std::uint16_t cell);

// One character cell 8 pixels wide with its top-left corner at (x, y); colours keep only their
// low 4 bits.
void DrawChar(video::VideoSystem& video, TextState& text, std::uint16_t x, std::uint16_t y,
              std::uint8_t code, std::uint16_t foreground, std::uint16_t background);

// The characters side by side from (x, y), 8 pixels apart, without clipping or line breaks.
void DrawText(video::VideoSystem& video, TextState& text, std::uint16_t x, std::uint16_t y,
              std::string_view characters, std::uint16_t foreground, std::uint16_t background);

}  // namespace torvex::graphics
