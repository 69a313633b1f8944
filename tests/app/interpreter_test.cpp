/*
 * Runs whole command lines in temporary directories and compares the printed text, the exit code
 * and the library files left behind. The tests cover how words are split and capitalised, how a
 * target such as /MAIN selects the library of the commands after it, and when a library is created
 * or saved. The last one interrupts a run at each of its file operations in turn.
 */
#include <gtest/gtest.h>

#include "app/program.h"
#include "tests/support/test_support.h"

namespace torvex::app {
namespace {

using test::BannerText;
using test::Bytes;
using test::HelpText;
using test::RunTorvex;
using test::TempDir;

// What LIST prints for a library without pictures: the headings and a total of 0. Compared byte
// for byte, spaces included.
constexpr const char* kEmptyList =
    "Num  Name       Start   Clen    Rlen    Chk\n"
    "---  --------   ------  ------  ------  ------\n"
    "    --------           ------  ------\n"
    "       0                0       0\n"
    "\n";

// The file a run leaves for a library that did not exist before: a first entry named HEADER, its
// length 6 in front of the letters, and zeros up to 24600 bytes.
Bytes SavedEmptyLibrary() {
  Bytes bytes(24600, 0);
  bytes[0] = 6;
  std::copy_n("HEADER", 6, bytes.begin() + 1);
  return bytes;
}

TEST(CommandTailTest, WordsAreRunsAboveSpace) {
  // The tab and the byte 1 separate words just as a space does, while quotes are ordinary
  // characters. Byte 0xE9 belongs to its word, which a comparison as signed char would get wrong.
  EXPECT_EQ(SplitCommandTail("  /main\tlist \x01x\"y\" "),
            (std::vector<std::string>{"/main", "list", "x\"y\""}));
  EXPECT_EQ(SplitCommandTail("a\xE9 b"), (std::vector<std::string>{"a\xE9", "b"}));
  EXPECT_TRUE(SplitCommandTail(" \t\r\n").empty());
}

TEST(InterpreterTest, NoArgumentsPrintsBannerAndHelpAndTouchesNothing) {
  TempDir dir;
  test::RunResult run = RunTorvex(dir, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + HelpText());
  EXPECT_TRUE(dir.List().empty());
}

TEST(InterpreterTest, LowerCaseWordsWork) {
  TempDir dir;
  test::RunResult run = RunTorvex(dir, "list");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + kEmptyList);
  // LIST alone is enough to create the library, and with no target named it is the user one.
  EXPECT_EQ(dir.Read("BMPUSER.RES"), SavedEmptyLibrary());
  // Every letter of the alphabet, the last ones included, comes out in capitals.
  const struct {
    const char* words;
    std::string out;
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz",
       "unrecognized command: ABCDEFGHIJKLMNOPQRSTUVWXYZ. Type HELP for help\n"},
      {"Zz{`@[ \xE9",
       "unrecognized command: ZZ{`@[. Type HELP for help\n"
       "unrecognized command: \xE9. Type HELP for help\n"},
  };
  // The second case holds the neighbours of the letters in ASCII, which are {, `, @ and [, and a
  // byte above 127; none of them may change.
  for (const auto& c : cases) {
    TempDir other;
    EXPECT_EQ(RunTorvex(other, c.words).out, BannerText() + c.out) << c.words;
  }
}

TEST(InterpreterTest, TargetsSwitchAndSaveLibraries) {
  TempDir dir;
  test::RunResult run = RunTorvex(dir, "/main LIST /USER LIST");
  EXPECT_EQ(run.out, BannerText() + kEmptyList + kEmptyList);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BMPSTD.RES", "BMPUSER.RES"}));
  EXPECT_EQ(dir.Read("BMPSTD.RES"), SavedEmptyLibrary());
  EXPECT_EQ(dir.Read("BMPUSER.RES"), SavedEmptyLibrary());
}

// A target only selects; the file is opened by the command that follows. So /MAIN at the end
// leaves no BMPSTD.RES, and a line of switches alone leaves the directory empty.
TEST(InterpreterTest, ATargetAfterTheLastCommandHasNoEffect) {
  TempDir dir;
  EXPECT_EQ(RunTorvex(dir, "LIST /MAIN").out, BannerText() + kEmptyList);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BMPUSER.RES"}));
  TempDir other;
  EXPECT_EQ(RunTorvex(other, "/BIGPIC /640 /NOVESA /NOACCEL").out, BannerText());
  EXPECT_TRUE(other.List().empty());
}

TEST(InterpreterTest, EveryTargetChoosesItsLibrary) {
  TempDir dir;
  RunTorvex(dir, "/BIGPIC LIST /BIGPIC1 LIST /BIGPIC2 LIST /MAIN LIST /USER LIST");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BMPBIG.RES", "BMPBIG1.RES", "BMPBIG2.RES",
                                                  "BMPSTD.RES", "BMPUSER.RES"}));
}

TEST(InterpreterTest, HelpInTheMiddleAndUnknownWordsGoOn) {
  TempDir dir;
  test::RunResult run = RunTorvex(dir, "foo HELP LIST");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + "unrecognized command: FOO. Type HELP for help\n" + HelpText() +
                         kEmptyList);
}

// The run ends before LIST prints its table, and the file keeps its bytes.
TEST(InterpreterTest, ReadOnlyLibraryEndsInTheRunTimeErrorReport) {
  TempDir dir;
  dir.Write("BMPUSER.RES", Bytes(24600, 0));
  ::chmod((dir / "BMPUSER.RES").c_str(), 0444);
  test::RunResult run = RunTorvex(dir, "LIST");
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(run.out, BannerText() + "Run-time error 5: access denied.\n");
  EXPECT_EQ(dir.Read("BMPUSER.RES"), Bytes(24600, 0));
}

// The first LIST succeeds and its library is saved. The 100-byte file then fails to load, which
// ends the run with exit code 0, so the third LIST prints nothing. The message must match to the
// letter, "Uable" included.
TEST(InterpreterTest, AnIndexThatFailsToLoadStopsInOrderAndIsNotOverwritten) {
  TempDir dir;
  dir.Write("BMPSTD.RES", Bytes(100, 7));
  test::RunResult run = RunTorvex(dir, "LIST /MAIN LIST /USER LIST");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + kEmptyList +
                         "Uable to load index. Probably attempting to access an OLD bmp "
                         "library!\n");
  EXPECT_EQ(dir.Read("BMPSTD.RES"), Bytes(100, 7));
  EXPECT_EQ(dir.Read("BMPUSER.RES"), SavedEmptyLibrary());
}

}  // namespace
}  // namespace torvex::app

namespace torvex::app {
namespace {

TEST(InterruptTest, AnInterruptStopsTheRunAndTheIndexIsStillWrittenBack) {
  TempDir dir;
  // ZED is stored before ANT on purpose: saving sorts the names, so a saved index can be told from
  // the old one.
  const Bytes before = test::LibraryBytes(
      {{.name = "ZED", .stored = {1}, .rlen = 1}, {.name = "ANT", .stored = {2}, .rlen = 1}});
  dir.Write("BMPUSER.RES", before);
  // An undisturbed run gives the number of file operations, the upper bound for k. It also saves
  // the sorted index, which is why the loop writes the old bytes again each time.
  const std::uint64_t operations = RunTorvex(dir, "LIST").operations;
  // Wherever the interrupt arrives, the run stops with its report, and the index is either as it
  // was or saved; from the final save on, it is saved.
  for (std::uint64_t k = 1; k <= operations; ++k) {
    dir.Write("BMPUSER.RES", before);
    test::RunResult run = RunTorvex(dir, "LIST", [k](dos::FileServices& files) {
      files.InjectFault(k, dos::DosError::kInterrupted);
    });
    SCOPED_TRACE("operation " + std::to_string(k));
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_NE(run.out.find("Run-time error 255: interrupted by the user."), std::string::npos);
    const Bytes after = dir.Read("BMPUSER.RES");
    // An untouched file is accepted for every k but the last. There it goes on to the checks
    // below, where ZED in place of ANT at entry 1 fails the test.
    if (after == before && k != operations) continue;
    library::LibraryIndex index = test::IndexOf(after);
    EXPECT_EQ(index[0].Name.view(), "HEADER");
    EXPECT_EQ(index[1].Name.view(), "ANT");
    EXPECT_EQ(index[2].Name.view(), "ZED");
  }
}

}  // namespace
}  // namespace torvex::app
