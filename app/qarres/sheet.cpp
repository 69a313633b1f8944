#include <algorithm>
#include <cmath>

#include "app/qarres/image_files.h"
#include "app/qarres/qarres.h"
#include "bmp/bmp_loader.h"
#include "sheet_font.h"

namespace torvex::qarres {

namespace {

constexpr std::uint32_t kGap = 8;       // around and between the cells
constexpr std::uint32_t kLabelGap = 3;  // between a picture and its name
constexpr std::uint32_t kGlyphSize = 8;
// A sheet of more pixels than this is refused rather than built (it would take that many bytes).
constexpr std::uint64_t kMaxSheetPixels = std::uint64_t{1} << 28;

struct Cell {
  int slot = 0;
  std::string label;
  std::uint32_t width = 0;  // of the picture, scaled; 0 when it cannot be drawn
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  library::PictureData picture;
};

std::uint32_t CellWidth(const Cell& cell) {
  return std::max<std::uint32_t>(cell.width,
                                 static_cast<std::uint32_t>(cell.label.size()) * kGlyphSize);
}
std::uint32_t CellHeight(const Cell& cell) { return cell.height + kLabelGap + kGlyphSize; }

void DrawText(std::vector<std::uint8_t>& canvas, std::uint32_t canvas_width, std::uint32_t x,
              std::uint32_t y, std::string_view text, std::uint8_t color) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t glyph = static_cast<unsigned char>(text[i]) * std::size_t{8};
    for (std::uint32_t row = 0; row < kGlyphSize; ++row) {
      const std::uint8_t bits = kSheetFont[glyph + row];
      for (std::uint32_t column = 0; column < kGlyphSize; ++column) {
        if ((bits & (0x80 >> column)) == 0) continue;
        canvas[std::size_t{y + row} * canvas_width + x + i * kGlyphSize + column] = color;
      }
    }
  }
}

}  // namespace

int RunSheet(const Io& io, const Options& options) {
  if (options.operands.size() != 1 || !options.output) {
    io.Error("sheet", "needs one LIBRARY and -o FILE.png (see qarres sheet --help)");
    return kExitUsage;
  }
  OpenedView opened(PlaceOf(options.operands[0]));
  if (!OpenIndexedView(io, opened)) return kExitRefused;
  const LibraryPlace& place = opened.place;
  library::LibraryView& view = opened.view;
  const std::optional<bmp::GamePalette> palette = FindPalette(io, options, &place);
  if (!palette) return kExitRefused;
  const auto scale = static_cast<std::uint32_t>(options.scale);

  int code = kExitOk;
  std::vector<Cell> cells;
  std::uint64_t area = 0;
  std::uint32_t widest = 0;
  for (int slot = 1; slot <= library::kLastSlot; ++slot) {
    const library::IndexEntry& entry = view.index[static_cast<std::size_t>(slot)];
    if (entry.Clen == 0) continue;
    Cell cell;
    cell.slot = slot;
    cell.label = library::EscapedName(entry.Name);
    const library::SlotState state = library::ExamineSlot(view, slot, &cell.picture);
    const std::size_t needed = bmp::StoredSize(entry.Width, entry.Height);
    if (!state.inside_file || needed > cell.picture.bytes.size()) {
      io.Error(place.shown + ": " + cell.label, "cannot be drawn: its data is damaged");
      code = kExitRefused;
      cell.label += " (damaged)";
    } else {
      cell.width = entry.Width * scale;
      cell.height = entry.Height * scale;
    }
    widest = std::max(widest, CellWidth(cell));
    area += std::uint64_t{CellWidth(cell) + kGap} * (CellHeight(cell) + kGap);
    cells.push_back(std::move(cell));
  }

  // Rows about as wide as the sheet is tall, and never narrower than the widest picture.
  const auto target = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(area)) * 1.2);
  const std::uint32_t width =
      std::max({widest + 2 * kGap, std::min<std::uint32_t>(std::max(target, 320u), 8192u)});
  std::uint32_t x = kGap;
  std::uint32_t y = kGap;
  std::uint32_t row_height = 0;
  for (Cell& cell : cells) {
    if (x + CellWidth(cell) + kGap > width && x > kGap) {
      x = kGap;
      y += row_height + kGap;
      row_height = 0;
    }
    cell.x = x;
    cell.y = y;
    x += CellWidth(cell) + kGap;
    row_height = std::max(row_height, CellHeight(cell));
  }
  const std::uint32_t height = y + row_height + kGap;
  if (std::uint64_t{width} * height > kMaxSheetPixels) {
    io.Error(options.output->c_str(), "the sheet would be " + std::to_string(width) + "x" +
                                          std::to_string(height) +
                                          " pixels, too large; give a smaller --scale");
    return kExitRefused;
  }

  // The sheet is drawn in the game palette itself, so every picture keeps its exact colours; the
  // background and the names take the palette's nearest to dark grey and to white.
  const bmp::PaletteSearch search(*palette);
  const std::uint8_t background = search.Find(48, 48, 48).index;
  const std::uint8_t ink = search.Find(255, 255, 255).index;
  std::vector<std::uint8_t> canvas(std::size_t{width} * height, background);
  for (const Cell& cell : cells) {
    const library::IndexEntry& entry = view.index[static_cast<std::size_t>(cell.slot)];
    const std::size_t stride = bmp::RoundUp4(entry.Width);
    for (std::uint32_t py = 0; py < cell.height; ++py) {
      // Stored rows are bottom first.
      const std::size_t stored_row = entry.Height - 1 - py / scale;
      const std::uint8_t* source = cell.picture.bytes.data() + stored_row * stride;
      std::uint8_t* target_row = canvas.data() + std::size_t{cell.y + py} * width + cell.x;
      if (scale == 1) {
        std::copy(source, source + cell.width, target_row);
        continue;
      }
      // Each stored pixel becomes `scale` pixels of the row.
      for (std::uint32_t sx = 0; sx < entry.Width; ++sx) {
        std::fill_n(target_row + std::size_t{sx} * scale, scale, source[sx]);
      }
    }
    DrawText(canvas, width, cell.x, cell.y + cell.height + kLabelGap, cell.label, ink);
  }

  IndexedRows rows;
  rows.width = width;
  rows.height = height;
  rows.stride = width;
  rows.bytes = canvas;
  std::string reason;
  if (!WriteWholeFile(*options.output, EncodeIndexedPng(rows, *palette), reason)) {
    io.Error(*options.output, reason);
    return kExitRefused;
  }
  return code;
}

}  // namespace torvex::qarres
