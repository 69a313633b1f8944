// The fixed texts, byte for byte, as the built program prints them: users' scripts and eyes rely
// on them, oddities included (BMPMAIN.RES for /MAIN, no /1280, no /BIGPIC1 or /BIGPIC2, "EGA
// library", SPIDER.DAT).
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace torvex::app {
namespace {

using test::TempDir;

constexpr const char* kBanner = "TORVEX - picture library tool for QAR\n\n";

constexpr const char* kHelp =
    "TORVEX is used to list, add, and extract BMP images from QAR's BMP*.RES\n"
    "files.\n"
    "\n"
    "Syntax: TORVEX /<target> COMMAND [FILENAME]\n"
    "\n"
    "  Target may be one of the following:\n"
    "     /USER  - operate on BMPUSER.RES (default)\n"
    "     /MAIN  - operate on BMPMAIN.RES (map tiles, inventory, misc)\n"
    "   /BIGPIC  - operate on BMPBIG.RES  (monsters, towns, etc)\n"
    "\n"
    "Graphics switches: /640, /1024, /NOACCEL, /NOVESA\n"
    "  (see docs for info)\n"
    "\n"
    "Valid commands:\n"
    "\n"
    "  LIST               - Lists all files contained in EGA library.\n"
    "  ADD FILENAME.EXT   - Adds \"filename.ext\" to EGA library.\n"
    "  DEL FILENAME       - removes \"filename\" (no ext!) from library.\n"
    "  SHOW FILENAME      - displays filename in VGA 800x600.\n"
    "  SLIDESHOW          - displays all pics in VGA 800x600\n"
    "\n"
    "  Examples:\n"
    "    TORVEX /USER ADD SPIDER.BMP  -  Adds SPIDER.DAT to BMPUSER.RES.\n";

TEST(GoldenText, NoArgumentsAndHelpPrintExactlyTheseBytes) {
  for (const char* arguments : {"", "HELP", "help"}) {
    SCOPED_TRACE(std::string("arguments: \"") + arguments + "\"");
    TempDir dir;
    const test::RunResult run = test::RunTorvexBinary(dir, arguments);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, std::string(kBanner) + kHelp);
    EXPECT_TRUE(dir.List().empty());  // neither opens a library
  }
}

}  // namespace
}  // namespace torvex::app
