#pragma once

#include <filesystem>

namespace torvex::bench {

// Work that a command cannot do with less, each run as a process of its own like the command it
// is set against (through this benchmark's own binary). Each returns the exit code: 0, or 1 when
// a file cannot be read or written or the work comes out wrong.

// Copies `from` to `to` through one 1 MiB buffer, read after write: the least a rewrite of a
// library that goes through user space costs.
int CopyThroughBuffer(const std::filesystem::path& from, const std::filesystem::path& to);

// What ADD of `count` BMP files cannot do without, on one core: reads PAL\P0000.BMP and on in the
// current directory with the program's own BMP reader (colours remapped to QARVGA.PAL), packs
// each picture and unpacks it again to check it. Nothing is written.
int ReadPackVerify(int count);

// What qarres import of `count` PNG files cannot do without, on one thread: reads DIR/P0000.png and
// on whole, decodes each 8-bit palette PNG with libpng to its indices, rows bottom first as a
// library stores them, packs and checks each picture as above and appends what it packed to the
// file `library`, which is synced at the end.
int DecodePackVerify(const std::filesystem::path& dir, int count,
                     const std::filesystem::path& library);

}  // namespace torvex::bench
