#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bmp/palette.h"
#include "library/index.h"
#include "library/view.h"

// The files that qarres writes, as bytes in memory: export's pictures and archive, the sheet and
// the palette. The commands write exactly these bytes, so whatever else hands them out (a server)
// gives the same files.
namespace torvex::qarres {

enum class PictureFormat { kPng, kBmp };

// The most a picture is enlarged: each of its pixels becomes a square of at most 16x16.
inline constexpr int kMaxScale = 16;

// One picture's file as export writes it, or why there is none.
struct PictureFile {
  std::vector<std::uint8_t> bytes;
  std::string refusal;  // set: no file (its bytes outside the library, no pixels, data too short)
  std::string warning;  // set: a damaged picture, written as it reads
};

// The file of the picture of `entry`, from its stored bytes (`inside_file` false when they lie
// outside the library): an 8-bit indexed PNG in the game palette with each pixel a square of
// `scale` (1 to kMaxScale), or, at scale 1, an 8-bit BMP that ADD reads back.
PictureFile EncodePictureFile(const library::IndexEntry& entry, bool inside_file,
                              std::span<const std::uint8_t> stored, PictureFormat format, int scale,
                              const bmp::GamePalette& palette);

// The PNG file of a picture of `width` x `height` whose `rows` are stored as a library stores them
// (bottom row first, padded to 4 bytes), at `scale`: EncodePictureFile's, for a picture not yet
// stored.
std::vector<std::uint8_t> EncodePicturePng(std::span<const std::uint8_t> rows, std::uint32_t width,
                                           std::uint32_t height, int scale,
                                           const bmp::GamePalette& palette);

// The same for slot `slot` of `view`, read from its file; a failed read is a run-time error.
PictureFile ExportPicture(library::LibraryView& view, int slot, PictureFormat format, int scale,
                          const bmp::GamePalette& palette);

// The slots in use (Clen not 0), first to last: every picture export writes.
std::vector<int> SlotsInUse(const library::LibraryIndex& index);

// The file names export gives the pictures of `slots`, in their order: SafeFileName of the name
// and the format's extension; a name met again (a damaged index) has "~SLOT" behind it, so that
// no two files share a name.
std::vector<std::string> ExportFileNames(const library::LibraryIndex& index,
                                         std::span<const int> slots, PictureFormat format);

// What went wrong with one picture of an archive, as export says it.
struct ExportProblem {
  int slot = 0;
  std::string text;
  bool refused = false;  // no member for it; otherwise it was written as it reads
};

// The pictures of `slots` as one ZIP archive whose members are named and hold the bytes as export
// writes them into a directory, in the order of `slots`. The archive depends on nothing but
// them: every member has the same time (1980-01-01 00:00) and permissions (rw-r--r--). PNG
// members are stored as they are, BMP members deflated. `failure` is set, and the bytes empty,
// when the archive cannot be made.
struct ExportArchive {
  std::vector<std::uint8_t> bytes;
  std::vector<ExportProblem> problems;
  std::string failure;
};
ExportArchive ExportZip(library::LibraryView& view, std::span<const int> slots,
                        PictureFormat format, int scale, const bmp::GamePalette& palette);

// The contact sheet: every picture of `view` at `scale`, each with its name beneath it, in the
// game palette. `damaged` holds the escaped names of the pictures that cannot be drawn (drawn as
// a name alone); `too_large` is set, and the bytes empty, when the sheet would be too large.
struct SheetFile {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> damaged;
  std::string too_large;
};
SheetFile DrawSheet(library::LibraryView& view, int scale, const bmp::GamePalette& palette);

// The game palette as a GIMP palette, and as a PNG strip of one pixel per colour in index order.
std::vector<std::uint8_t> PaletteGpl(const bmp::GamePalette& palette);
std::vector<std::uint8_t> PalettePng(const bmp::GamePalette& palette);

}  // namespace torvex::qarres
