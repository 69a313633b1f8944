#include "graphics/blit.h"

#include <algorithm>
#include <cstring>

#include "graphics/s3.h"

namespace torvex::graphics {
namespace {

constexpr std::uint32_t kBankSize = 65536;

void SelectBank(video::VideoSystem& video, std::uint32_t bank) {
  video::SelectBank(video, static_cast<std::uint16_t>(bank));
}

// Moves `count` bytes to window offset `offset` of the bank now selected. The processor would do
// this with one byte, one word and then doublewords; a block copy writes the same bytes.
void MoveToWindow(video::VideoSystem& video, std::uint32_t offset, const std::uint8_t* from,
                  std::uint32_t count) {
  std::span<std::uint8_t, pc::kWindowSize> window = video.hardware.WriteWindow();
  std::memcpy(window.data() + offset, from, count);
}

}  // namespace

void BlitImage(video::VideoSystem& video, std::uint16_t x, std::uint16_t y, std::uint16_t w,
               std::uint16_t h, std::span<const std::uint8_t> source) {
  if (video.AcceleratorActive) S3Sync(video);

  const std::uint32_t line_bytes = video.ScreenGeometry.BytesPerLine;
  const std::uint32_t stride = SourceStride(w);
  // The caller keeps the picture inside the scan line; what lies past it would land on the next
  // line or beyond the window, so it is cut off here.
  if (line_bytes == 0 || x >= line_bytes) return;
  const std::uint32_t width = std::min<std::uint32_t>(w, line_bytes - x);
  std::uint32_t rows_left = h;
  if (width == 0 || rows_left == 0) return;
  // Rows the buffer does not hold whole are not drawn.
  const std::uint32_t rows_held =
      source.size() < w ? 0 : static_cast<std::uint32_t>((source.size() - w) / stride + 1);
  rows_left = std::min(rows_left, rows_held);

  const std::uint8_t* row = source.data();
  std::uint32_t linear = static_cast<std::uint32_t>(y) * line_bytes + x;
  while (rows_left > 0) {
    // One bank pass: the rows whose whole stride fits in the rest of this bank.
    std::uint32_t bank = linear >> 16;
    std::uint32_t offset = linear & 0xFFFFu;
    const std::uint32_t room = kBankSize - offset;
    const std::uint32_t whole_rows = room / line_bytes;
    const std::uint32_t rest = room % line_bytes;
    SelectBank(video, bank);
    for (std::uint32_t i = 0; i < whole_rows && rows_left > 0; ++i) {
      MoveToWindow(video, offset, row, width);
      row += stride;
      offset += line_bytes;
      linear += line_bytes;
      --rows_left;
    }
    if (rows_left == 0 || rest == 0) continue;

    // The row that starts `rest` bytes before the end of the bank.
    offset = kBankSize - rest;
    if (rest >= width) {
      MoveToWindow(video, offset, row, width);
    } else {
      MoveToWindow(video, offset, row, rest);
      SelectBank(video, bank + 1);
      MoveToWindow(video, 0, row + rest, width - rest);
    }
    row += stride;
    linear += line_bytes;
    --rows_left;
  }
}

void ClearScreen(video::VideoSystem& video, std::uint16_t colour) {
  const auto& geometry = video.ScreenGeometry;
  if (video.AcceleratorActive) {
    S3FillRect(video, 0, 0, geometry.ScreenWidth, geometry.ScreenHeight, colour);
    return;
  }
  if (geometry.BytesPerLine == 0) return;
  const std::uint32_t rows_per_bank = 65535u / geometry.BytesPerLine;
  const std::uint32_t last = geometry.ScreenHeight / rows_per_bank;
  // Whole banks, highest first; this may write one bank below the visible screen.
  for (std::uint32_t bank = last + 1; bank-- > 0;) {
    SelectBank(video, bank);
    std::span<std::uint8_t, pc::kWindowSize> window = video.hardware.WriteWindow();
    std::memset(window.data(), static_cast<std::uint8_t>(colour), window.size());
  }
}

}  // namespace torvex::graphics
