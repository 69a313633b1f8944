#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"

namespace torvex::qarres {

// An image file read for import: the picture as the library stores it, or why it was refused.
struct ImportedFile {
  std::optional<bmp::Picture> picture;
  std::string refusal;
  std::string hint;  // what to do about the refusal, where there is something
  std::string note;  // about colours without an exact match in the palette
  // The size the file's header declares, also when the picture is refused for it (0 when the
  // header could not be read).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Turns the bytes of an image file into game palette indices. A BMP whose pixels torvex's own
// reader decodes (every Windows header version without bit fields, the OS/2 one) goes through
// it, so it comes out exactly as ADD reads it; every other file is decoded by libpng, the PNM
// reader or stb_image and mapped colour by colour by ADD's best-fit rule, rows padded with index
// 0. A file whose picture would take more than a library picture may is refused from its header,
// before its pixels are decoded.
ImportedFile DecodeImportFile(const bmp::GamePalette& palette, std::span<const std::uint8_t> file);

}  // namespace torvex::qarres
