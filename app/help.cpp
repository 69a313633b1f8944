/*
 * Holds the fixed text the program prints about itself; both functions hand out views of static
 * storage, so callers may keep them for the whole run without copying.
 */
#include <array>

#include "app/program.h"

namespace torvex::app {
namespace {

// The size is given by hand and has to follow the text: one line too many fails to compile, while
// one too few leaves an empty view at the end, printed as an extra blank line.
constexpr std::array<std::string_view, 23> kHelp = {
    "TORVEX is used to list, add, and extract BMP images from QAR's BMP*.RES",
    "files.",
    "",
    "Syntax: TORVEX /<target> COMMAND [FILENAME]",
    "",
    "  Target may be one of the following:",
    "     /USER  - operate on BMPUSER.RES (default)",
    "     /MAIN  - operate on BMPMAIN.RES (map tiles, inventory, misc)",
    "   /BIGPIC  - operate on BMPBIG.RES  (monsters, towns, etc)",
    "",
    "Graphics switches: /640, /1024, /NOACCEL, /NOVESA",
    "  (see docs for info)",
    "",
    "Valid commands:",
    "",
    "  LIST               - Lists all files contained in EGA library.",
    "  ADD FILENAME.EXT   - Adds \"filename.ext\" to EGA library.",
    "  DEL FILENAME       - removes \"filename\" (no ext!) from library.",
    "  SHOW FILENAME      - displays filename in VGA 800x600.",
    "  SLIDESHOW          - displays all pics in VGA 800x600",
    "",
    "  Examples:",
    "    TORVEX /USER ADD SPIDER.BMP  -  Adds SPIDER.DAT to BMPUSER.RES.",
};

}  // namespace

std::string_view BannerLine() { return "TORVEX - picture library tool for QAR"; }

std::span<const std::string_view> HelpLines() { return kHelp; }

}  // namespace torvex::app
