// Runs the built program in a scratch directory and compares its output and files byte for byte.
#include "app/program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::BannerText;
using test::Bytes;
using test::RunTorvexBinary;
using test::TempDir;

TEST(ProgramTest, HelpWithoutArguments) {
  TempDir dir;
  test::RunResult run = RunTorvexBinary(dir, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + test::HelpText());
  EXPECT_TRUE(dir.List().empty());
}

TEST(ProgramTest, ListOfANewLibraryWithWordsInsideOneArgument) {
  TempDir dir;
  test::RunResult run = RunTorvexBinary(dir, "'/main list' bogus");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() +
                         "Num  Name       Start   Clen    Rlen    Chk\n"
                         "---  --------   ------  ------  ------  ------\n"
                         "    --------           ------  ------\n"
                         "       0                0       0\n"
                         "\n"
                         "unrecognized command: BOGUS. Type HELP for help\n");
  Bytes expected(24600, 0);
  expected[0] = 6;
  std::copy_n("HEADER", 6, expected.begin() + 1);
  EXPECT_EQ(dir.Read("BMPSTD.RES"), expected);
}

TEST(ProgramTest, RunTimeErrorBecomesTheExitCode) {
  TempDir dir;
  dir.Write("BMPUSER.RES", Bytes(24600, 0));
  ::chmod((dir / "BMPUSER.RES").c_str(), 0444);
  test::RunResult run = RunTorvexBinary(dir, "LIST");
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(run.out, BannerText() + "Run-time error 5: access denied.\n");
}

// The emulated PC is built only for the display commands, but a misnamed adapter is still
// reported when any run starts.
TEST(ProgramTest, AnUnknownAdapterNameIsReportedAtTheStartOfAnyRun) {
  TempDir dir;
  test::RunResult run = RunTorvexBinary(dir, "LIST 2>&1", "TORVEX_PC_ADAPTER=bogus");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            "torvex: TORVEX_PC_ADAPTER: no adapter named \"bogus\"; using vesa-s3\n");
  EXPECT_EQ(run.out.find("TORVEX_PC_ADAPTER", run.out.find('\n')), std::string::npos);
}

}  // namespace
}  // namespace torvex
