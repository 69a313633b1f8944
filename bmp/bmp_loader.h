#pragma once

#include <string_view>

#include "bmp/bmp_header.h"
#include "bmp/bmp_pixels.h"
#include "bmp/palette.h"
#include "platform/dos/file_services.h"

namespace torvex::bmp {

enum class LoadOutcome : std::uint8_t {
  kLoaded,
  kRefused,           // not opened, or not a BMP of a kind read here; `refusal` says why
  kPixelDataPastEnd,  // the pixel data the headers declare runs past the end of the file
};

struct LoadResult {
  LoadOutcome outcome = LoadOutcome::kRefused;
  Refusal refusal;
  Picture picture;    // when loaded
  RemapReport remap;  // when loaded: what the colour remapping could not match
  // When the pixel data runs past the end: where it would end, and the file's size.
  std::int64_t pixel_data_end = 0;
  std::int64_t file_size = 0;
};

// Reads a BMP file and converts it to a Picture in the game palette, which must be loaded. Prints
// nothing: the caller reports what the result says. An I/O error after the file has opened stops
// the run with the run-time error report.
LoadResult LoadBmp(dos::FileServices& files, const GamePalette& palette,
                   std::string_view file_name);

}  // namespace torvex::bmp
