#pragma once

#include <string_view>

#include "bmp/bmp_header.h"
#include "bmp/bmp_pixels.h"
#include "bmp/palette.h"
#include "platform/dos/console.h"
#include "platform/dos/file_services.h"

namespace torvex::bmp {

// Reads a BMP file and converts it to a Picture in the game palette, which must be loaded. The
// colour remapping reports on `out` as it goes. Returns false, with `picture` untouched, when the
// file cannot be opened or is not a BMP of a kind read here; stops the run with "File too small!"
// when the pixel data it declares runs past the end of the file.
bool LoadBmp(dos::FileServices& files, dos::Console& out, const GamePalette& palette,
             std::string_view file_name, Picture& picture);

}  // namespace torvex::bmp
