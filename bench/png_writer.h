#pragma once

#include <filesystem>

namespace torvex::bench {

// The SHOW row's baseline, run as a process of its own like the command it is set against: reads
// a raw frame (rows of 8-bit red, green and blue, top row first) of the given size and writes it
// as a PNG file with libpng at its default settings, the settings the program uses. Returns the
// exit code: 0, or 1 when a file cannot be read or written.
int WriteFrameAsPng(const std::filesystem::path& frame, int width, int height,
                    const std::filesystem::path& png);

// The frame held in a PNG file that the program wrote, as the raw frame WriteFrameAsPng reads.
// Throws std::runtime_error when the file is not an 8-bit RGB PNG.
void PngToRawFrame(const std::filesystem::path& png, const std::filesystem::path& frame, int& width,
                   int& height);

}  // namespace torvex::bench
