// EXTRACT and DEL through the built program, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::BannerText;
using test::Bytes;
using test::RunTorvexBinary;
using test::TempDir;

// Extracts, deletes and lists in one run on a two-picture library, then checks the printed text
// and the files left behind. In the stored bytes, 0x83, 1 unpacks to three 1s and 0x02, 2, 3 to
// the literals 2 and 3, so ANT takes 5 bytes packed or not.
Bytes TwoPictures() {
  return test::LibraryBytes({{.name = "ANT", .stored = {0x83, 1, 0x02, 2, 3}, .rlen = 5},
                             {.name = "SPIDER", .stored = {0x84, 7}, .rlen = 4}});
}

TEST(ExtractDelTest, ExtractThenDeleteInOneRun) {
  TempDir dir;
  const Bytes before = TwoPictures();
  dir.Write("BMPUSER.RES", before);
  test::RunResult run = RunTorvexBinary(dir, "extract spider del 'C:\\PICS\\SPIDER.BMP' list");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() +
                         "Extracted to SPIDER.OUT\n"
                         "SPIDER deleted.\n"
                         "Num  Name       Start   Clen    Rlen    Chk\n"
                         "---  --------   ------  ------  ------  ------\n"
                         "  1  ANT         24600       5       5       0\n"
                         "    --------           ------  ------\n"
                         "       1                5       5\n"
                         "\n"
                         "Compression ratio: 100.00%\n");
  EXPECT_EQ(dir.Read("SPIDER.OUT"), (Bytes{7, 7, 7, 7}));
  // The backup must equal the library from before the removal, SPIDER included.
  EXPECT_EQ(dir.Read("BMPLIB.bak"), before);
  // 24600 bytes of index plus ANT's 5; SPIDER's 2 stored bytes are gone.
  EXPECT_EQ(dir.Read("BMPUSER.RES").size(), 24600u + 5u);
}

}  // namespace
}  // namespace torvex
