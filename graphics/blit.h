#pragma once

#include <cstdint>
#include <span>

#include "video/driver.h"
#include "video/video_system.h"

namespace torvex::graphics {

// Bytes from the start of one source row to the next: the width rounded up to a multiple of 4.
inline constexpr std::uint32_t SourceStride(std::uint16_t width) {
  return (static_cast<std::uint32_t>(width) + 3u) & ~3u;
}

// Draws a w x h picture, top row first, each row w bytes and then pad bytes up to a multiple of
// 4, with its top-left pixel at (x, y), through the banked window. Pad bytes never reach the
// screen. Whatever would fall past the end of the scan line is not drawn, and nor are rows that
// `source` does not hold whole, so nothing is ever read or written outside the buffers.
void BlitImage(video::VideoSystem& video, std::uint16_t x, std::uint16_t y, std::uint16_t w,
               std::uint16_t h, std::span<const std::uint8_t> source);

// Fills the screen with the low byte of `colour`: by the accelerator when it is active (the fill
// goes on after the return), else through the window, whole banks from the last one down to 0.
void ClearScreen(video::VideoSystem& video, std::uint16_t colour);

}  // namespace torvex::graphics
