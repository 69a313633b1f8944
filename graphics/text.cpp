/*
 * Draws 8-pixel-wide text into banked video memory from font files held in TextState. A character
 * passes from DrawText to DrawChar, which waits for the accelerator, selects the requested font if
 * it is not current and turns x and y into a bank and offset. DrawGlyph then expands the stored
 * bits into pixels row by row. The 8x12 and 8x14 fonts share one table and are read on selection,
 * while the 8x8 font must be loaded by calling LoadFont8x8 first.
 */
#include "graphics/text.h"

#include <algorithm>
#include <fstream>
#include <span>
#include <string_view>
#include <vector>

#include "graphics/s3.h"
#include "platform/dos/dos_error.h"

namespace torvex::graphics {
namespace {

constexpr std::uint32_t kBankSize = 65536;
constexpr std::uint32_t kCellWidth = 8;

// The installed copy is the program's own file, not one of the DOS files the program works on, so
// it is read as a plain file, and read-only for whoever runs the program.
bool ReadInstalledFont(const TextState& text, std::string_view name,
                       std::span<std::uint8_t> table) {
  if (text.installed_fonts.empty()) return false;
  std::ifstream in(text.installed_fonts / name, std::ios::binary);
  // Reading into a temporary buffer leaves the table untouched when the file is too short; bytes
  // beyond the table's size are ignored.
  std::vector<char> bytes(table.size());
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  std::copy(bytes.begin(), bytes.end(), table.begin());
  return true;
}

bool LoadFontFile(TextState& text, std::string_view name, std::span<std::uint8_t> table) {
  dos::DosFile file;
  // Any open error leads to the installed copy, but once a file has opened, a failed read ends in
  // CheckIo and not in that fallback.
  if (text.files.Open(name, file) == dos::DosError::kNone) {
    dos::CheckIo(file.ReadExact(table));
    dos::CheckIo(file.Close());
  } else if (!ReadInstalledFont(text, name, table)) {
    return false;
  }
  // This must run exactly once per load, since a second pass would undo the reordering.
  for (std::uint8_t& b : table) b = ReorderGlyphByte(b);
  return true;
}

std::span<const std::uint8_t> GlyphTableOf(const TextState& text) {
  if (text.GlyphTable == GlyphTableKind::kLargeFont) return text.LargeFontTable;
  return text.Font8x8Table;
}

}  // namespace

bool LoadFont8x8(TextState& text) { return LoadFontFile(text, "font8x8.fnt", text.Font8x8Table); }

bool LoadFont8x12(TextState& text) {
  // The 8x12 font fills the first 3072 bytes; its highest index, 255 * 12 + 11 = 3071, stays clear
  // of whatever the tail still holds.
  if (!LoadFontFile(text, "font8x12.fnt",
                    std::span(text.LargeFontTable).first(std::size_t{256} * 12))) {
    return false;
  }
  // Set only after success, so a failed load leaves this naming the font the table still contains.
  text.LargeFontLoaded = kFont8x12;
  return true;
}

bool LoadFont8x14(TextState& text) {
  if (!LoadFontFile(text, "font8x14.fnt", text.LargeFontTable)) return false;
  text.LargeFontLoaded = kFont8x14;
  return true;
}

void SelectFont(TextState& text, std::uint8_t kind) {
  switch (kind) {
    case kFont8x8:
      text.FontHeight = 8;
      text.GlyphTable = GlyphTableKind::kFont8x8;
      break;
    case kFont8x12:
      text.FontHeight = 12;
      text.GlyphTable = GlyphTableKind::kLargeFont;
      if (text.LargeFontLoaded != kFont8x12) LoadFont8x12(text);
      break;
    case kFont8x14:
      text.FontHeight = 14;
      text.GlyphTable = GlyphTableKind::kLargeFont;
      if (text.LargeFontLoaded != kFont8x14) LoadFont8x14(text);
      break;
    default: break;
  }
  // Recorded for unknown kinds too, so DrawChar does not select again for each character.
  text.CurrentFont = kind;
}

std::uint16_t NextCellHeight(const TextState& text) {
  switch (text.RequestedFont) {
    case kFont8x8: return 8;
    case kFont8x12: return 12;
    case kFont8x14: return 14;
    default: return text.FontHeight;
  }
}

// Callers that bypass DrawChar must select the font and wait for the accelerator themselves.
void DrawGlyph(video::VideoSystem& video, TextState& text, std::uint16_t bank, std::uint16_t offset,
               std::uint16_t cell) {
  const std::uint32_t line_bytes = video.ScreenGeometry.BytesPerLine;
  const std::uint8_t code = static_cast<std::uint8_t>(cell);
  // For example, cell 1F41h is code 41h with foreground 15 on background 1.
  const std::uint8_t foreground = static_cast<std::uint8_t>((cell >> 8) & 0x0F);
  const std::uint8_t background = static_cast<std::uint8_t>((cell >> 12) & 0x0F);
  const std::uint32_t height = text.FontHeight;
  std::span<const std::uint8_t> table = GlyphTableOf(text);

  std::uint32_t n = bank;
  std::uint32_t o = offset;
  if (n != video.CurrentBank) video::SelectBank(video, static_cast<std::uint16_t>(n));
  for (std::uint32_t row = 0; row < height; ++row) {
    std::uint8_t pixels[kCellWidth];
    // Code 0 is a solid cell of the background; its glyph bytes are not looked at.
    const std::uint32_t glyph_index = static_cast<std::uint32_t>(code) * height + row;
    // With 14 rows, row 3 of code 65 is byte 65 * 14 + 3 = 913. An index past the table reads as
    // 0, giving a background row.
    const std::uint8_t stored = code == 0 || glyph_index >= table.size() ? 0 : table[glyph_index];
    // The stored bits from the top down are the pixels in the order 5 4 7 6 1 0 3 2 of the byte,
    // which is left to right as the file had them.
    constexpr int kBitOfPixel[kCellWidth] = {5, 4, 7, 6, 1, 0, 3, 2};
    for (std::uint32_t i = 0; i < kCellWidth; ++i) {
      pixels[i] = ((stored >> kBitOfPixel[i]) & 1) != 0 ? foreground : background;
    }
    std::span<std::uint8_t, pc::kWindowSize> window = video.hardware.WriteWindow();
    // At offset 65532 only 4 pixels fit.
    const std::uint32_t fits = std::min<std::uint32_t>(kCellWidth, kBankSize - o);
    std::copy_n(pixels, fits, window.begin() + o);

    o = (o + line_bytes) & 0xFFFFu;
    // Without a wrap the new offset is at least line_bytes, so the test fails. With 640-byte
    // lines, 65000 wraps to 104, and 111 is below 640, so the next bank is selected.
    if (o + 7 < line_bytes) {
      ++n;
      video::SelectBank(video, static_cast<std::uint16_t>(n));
    }
  }
}

void DrawChar(video::VideoSystem& video, TextState& text, std::uint16_t x, std::uint16_t y,
              std::uint8_t code, std::uint16_t foreground, std::uint16_t background) {
  // A fill still queued could otherwise paint over the new character.
  if (video.AcceleratorActive) S3Sync(video);
  if (text.CurrentFont != text.RequestedFont) SelectFont(text, text.RequestedFont);
  const std::uint16_t cell = CellWord(code, foreground, background);
  // With 640-byte lines, (16, 200) gives 128016, which is bank 1, offset 62480.
  const std::uint32_t linear =
      static_cast<std::uint32_t>(y) * video.ScreenGeometry.BytesPerLine + x;
  DrawGlyph(video, text, static_cast<std::uint16_t>(linear >> 16),
            static_cast<std::uint16_t>(linear & 0xFFFFu), cell);
}

void DrawText(video::VideoSystem& video, TextState& text, std::uint16_t x, std::uint16_t y,
              std::string_view characters, std::uint16_t foreground, std::uint16_t background) {
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const auto cell_x = static_cast<std::uint16_t>(x + kCellWidth * i);
    // The cast keeps codes 128 to 255 positive where char is signed.
    DrawChar(video, text, cell_x, y, static_cast<std::uint8_t>(characters[i]), foreground,
             background);
  }
}

}  // namespace torvex::graphics
