#pragma once

#include <cstdint>
#include <string_view>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "platform/dos/file_services.h"

// The files of the formats ADD reads and writes: BMP files, the game palette QARVGA.PAL and its
// listing PAL.TXT. The formats take and give bytes; the files are read and written here, through
// the file services, so that every operation is one the fault sweeps can make fail.
namespace torvex::library {

// Reads a BMP file and converts it to a Picture in the game palette, which must be loaded: a file
// that cannot be opened, or is larger than any BMP read, is refused unread. Prints nothing: the
// caller reports what the result says. An I/O error after the file has opened stops the run with
// the run-time error report.
bmp::LoadResult ReadBmpFile(dos::FileServices& files, const bmp::GamePalette& palette,
                            std::string_view file_name);
// The same for a BMP file already open, which ReadBmpFile would have found `size` bytes long; the
// file is closed.
bmp::LoadResult ReadOpenBmpFile(dos::DosFile& file, std::int64_t size,
                                const bmp::GamePalette& palette);

// Reads QARVGA.PAL from the current directory into `palette`. Every file error stops the run with
// the run-time error report. A count outside 1 to 256 is not a palette: the result is then not
// ok, and nothing is taken.
bmp::GamePaletteLoad ReadGamePalette(dos::FileServices& files, bmp::GamePalette& palette);

// Writes PAL.TXT, the listing of `palette`, to the current directory; a file error stops the run.
void WritePaletteListing(dos::FileServices& files, const bmp::GamePalette& palette);

}  // namespace torvex::library
