// The fixed texts, byte for byte, as the built program prints them: users' scripts and eyes rely
// on them, oddities included (BMPMAIN.RES for /MAIN, no /1280, no /BIGPIC1 or /BIGPIC2, "EGA
// library", SPIDER.DAT).
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace torvex::app {
namespace {

using test::TempDir;

TEST(GoldenText, NoArgumentsAndHelpPrintExactlyTheseBytes) {
  for (const char* arguments : {"", "HELP", "help"}) {
    SCOPED_TRACE(std::string("arguments: \"") + arguments + "\"");
    TempDir dir;
    const test::RunResult run = test::RunTorvexBinary(dir, arguments);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, test::BannerText() + test::HelpText());
    EXPECT_TRUE(dir.List().empty());  // neither opens a library
  }
}

}  // namespace
}  // namespace torvex::app
