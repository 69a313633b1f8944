#pragma once

#include <optional>
#include <string>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "platform/dos/file_services.h"

namespace torvex::qarres {

// An image file read for import: the picture as the library stores it, or why it was refused.
struct ImportedFile {
  std::optional<bmp::Picture> picture;
  std::string refusal;
  std::string note;  // about colours without an exact match in the palette
};

// Reads the image file `path` and turns it into game palette indices. A BMP that torvex's own
// reader takes goes through it (through `inputs`), so it comes out exactly as ADD reads it; every
// other file is decoded by libpng or stb_image and mapped colour by colour by ADD's best-fit rule,
// rows padded with index 0. A file whose picture would take more than a library picture may is
// refused from its header, before it is decoded.
ImportedFile ReadImportFile(dos::FileServices& inputs, const bmp::GamePalette& palette,
                            const std::string& path);

}  // namespace torvex::qarres
