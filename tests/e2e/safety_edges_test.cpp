// The built program at the edges of its promise that a library loses nothing: a library that is a
// symbolic link, runs stopped at exact system calls (a small library loaded before the program
// stops it there, or makes hard links fail as on FAT), files beside a library that no run of this
// library left, and a directory that may not be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

std::vector<test::StoredPicture> Pictures(const std::vector<std::string>& names, int seed = 1) {
  std::vector<test::StoredPicture> pictures;
  for (const std::string& name : names) {
    pictures.push_back(test::UnpackedPicture(name, test::PatternBytes(seed++, 40)));
  }
  return pictures;
}

const Bytes kOld = test::LibraryBytes(Pictures({"ANT", "BEE", "CAT"}));
std::vector<test::StoredPicture> WithoutBee() {
  std::vector<test::StoredPicture> pictures = Pictures({"ANT", "BEE", "CAT"});
  pictures.erase(pictures.begin() + 1);
  return pictures;
}
const Bytes kNew = test::LibraryBytes(WithoutBee());

// A run that hangs is ended, and fails its case.
constexpr const char* kBounded = " timeout 10";

std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The environment that loads the stopping library, plus `settings`. A build with
// AddressSanitizer wants its own library first, which is only a check.
std::string Shim(const std::string& settings) {
  return "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='" TORVEX_STOP_SHIM "' " + settings;
}

void WriteSamplePictures(const TempDir& dir) {
  dir.Write("QARVGA.PAL", test::GamePaletteFile());
  fs::create_directory(dir / "pics");
  int seed = 3;
  for (const char* name : {"GEM", "KEY", "SKULL"}) {
    test::IndexedImage image{6 + seed, 4, {}, {}};
    for (int i = 0; i < 16; ++i) image.colors.push_back(test::GameColor(i * 16 + seed));
    for (int i = 0; i < image.width * image.height; ++i) {
      image.indices.push_back(static_cast<std::uint8_t>((i * seed) % 16));
    }
    dir.Write(std::string("pics/") + name + ".BMP",
              test::WriteBmp(image, test::BmpKind::kIndexed8));
    ++seed;
  }
}

std::vector<std::string> Leftovers(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.List()) {
    if (name.find(".torvex-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// One run of the built program: the environment it starts with, and its arguments.
struct Step {
  std::string environment;
  std::string arguments;
};

struct EdgeCase {
  std::string name;
  std::function<void(const TempDir&)> setup{};
  // Runs of the built program before the one looked at; a run stopped on purpose may fail.
  std::vector<Step> before{};
  Step run{};  // the arguments of the run looked at
  int exit_code = 0;
  std::string err{};      // its standard error, exactly
  std::string out_has{};  // a line its standard output holds; empty: not looked at
  std::string library = "BMPUSER.RES";
  Bytes pictures_of{};                         // the library whose pictures it holds afterwards
  std::function<void(const TempDir&)> also{};  // further checks of what is left
  bool left_alone = false;  // a file beside the library stays, and every run says so
};

TEST(SafetyEdgeTest, EachEdgeEndsInAWholeLibraryAndSaysWhat) {
  const EdgeCase cases[] = {
      {.name = "a library that is a symbolic link is read and added to through the link",
       .setup =
           [](const TempDir& dir) {
             dir.Write("real.RES", kNew);
             fs::create_symlink("real.RES", dir / "BMPUSER.RES");
           },
       .run = {"", "LIST"},
       .library = "real.RES",
       .pictures_of = kNew,
       .also = [](const TempDir& dir) { EXPECT_TRUE(fs::is_symlink(dir / "BMPUSER.RES")); }},
      {.name = "a removal from a symbolic link is refused before anything changes",
       .setup =
           [](const TempDir& dir) {
             dir.Write("real.RES", kOld);
             fs::create_symlink("real.RES", dir / "BMPUSER.RES");
           },
       .run = {"", "DEL BEE"},
       .exit_code = 5,
       .err = "torvex: BMPUSER.RES: is a symbolic link; a removal rebuilds the library under its "
              "name, which would put a file in the link's place, so it is not done: run it where "
              "the file the link points to is\n",
       .library = "real.RES",
       .pictures_of = kOld,
       .also =
           [](const TempDir& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "BMPUSER.RES"));
             EXPECT_FALSE(dir.Exists("BMPLIB.bak"));
           }},
      {.name = "a first ADD killed before its index, beside another library's backup",
       .setup = WriteSamplePictures,
       .before = {{"", "/MAIN ADD 'pics/*.BMP'"},
                  {"", "/MAIN DEL SKULL"},
                  {Shim("TORVEX_SHIM_KILL_AT_FSYNC=BMPUSER.RES"), "ADD pics/GEM.BMP"}},
       .run = {"", "LIST"},
       .err = "torvex: BMPUSER.RES: an ADD was stopped before the index named what it had added; "
              "the library is empty again, as it was\n",
       .pictures_of = test::LibraryBytes({}),
       .also = [](const TempDir& dir) { EXPECT_EQ(dir.Read("BMPUSER.RES").size(), 24600u); }},
      {.name = "no hard links: a library spelt in lower case, stopped between the renames",
       .setup = [](const TempDir& dir) { dir.Write("bmpuser.res", kOld); },
       .before = {{Shim("TORVEX_SHIM_NO_LINKS=1 TORVEX_SHIM_KILL_AT_RENAME=bmpuser.res"),
                   "DEL BEE"}},
       .run = {"", "LIST"},
       .err = "torvex: bmpuser.res: a removal that a stopped run had begun is undone; the "
              "library is as it was\n",
       .library = "bmpuser.res",
       .pictures_of = kOld},
      {.name = "an interrupt as the old file is let go, once the removal is in place",
       .setup = [](const TempDir& dir) { dir.Write("BMPUSER.RES", kOld); },
       .run = {Shim("TORVEX_SHIM_SIGINT_AT_CLOSE=BMPLIB.bak"), "DEL BEE"},
       .exit_code = 255,
       .out_has = "BEE deleted.",
       .pictures_of = kNew},
      {.name = "a backup that is a hard link of the library",
       .setup =
           [](const TempDir& dir) {
             dir.Write("BMPUSER.RES", kOld);
             fs::create_hard_link(dir / "BMPUSER.RES", dir / "BMPLIB.bak");
           },
       .before = {{"", "DEL BEE"}},
       .run = {"", "LIST"},
       .pictures_of = kNew,
       .also =
           [](const TempDir& dir) {
             EXPECT_EQ(test::StoredPictures(dir.Read("BMPLIB.bak")), test::StoredPictures(kOld));
           }},
      {.name = "a file planted under the old copy's name is not taken for the backup",
       .setup =
           [](const TempDir& dir) {
             dir.Write("BMPUSER.RES", kNew);
             dir.Write("BMPLIB.bak", kOld);
             dir.Write(".BMPUSER.RES.torvex-old", Bytes(100, 0x55));
           },
       .run = {"", "LIST"},
       .err = "torvex: .BMPUSER.RES.torvex-old: is not the library as a removal of it found it; "
              "left as it is\n",
       .pictures_of = kNew,
       .also =
           [](const TempDir& dir) {
             EXPECT_EQ(dir.Read("BMPLIB.bak"), kOld);
             EXPECT_EQ(dir.Read(".BMPUSER.RES.torvex-old"), Bytes(100, 0x55));
           },
       .left_alone = true},
      {.name = "a removal with a file planted under the old copy's name",
       .setup =
           [](const TempDir& dir) {
             dir.Write("BMPUSER.RES", kOld);
             dir.Write(".BMPUSER.RES.torvex-old", Bytes(100, 0x55));
           },
       .run = {"", "DEL BEE"},
       .exit_code = 5,
       .err = "torvex: .BMPUSER.RES.torvex-old: is not the library as a removal of it found it; "
              "left as it is\n"
              "torvex: .BMPUSER.RES.torvex-old: is where a removal keeps the library as it was, so "
              "it is not done: move the file away first\n",
       .pictures_of = kOld,
       .also =
           [](const TempDir& dir) {
             EXPECT_EQ(dir.Read(".BMPUSER.RES.torvex-old"), Bytes(100, 0x55));
             EXPECT_FALSE(dir.Exists("BMPLIB.bak"));
           },
       .left_alone = true},
      {.name = "another library planted under the old copy's name is not taken for the backup",
       .setup =
           [](const TempDir& dir) {
             dir.Write("BMPUSER.RES", kNew);
             dir.Write("BMPLIB.bak", kOld);
             dir.Write(".BMPUSER.RES.torvex-old", test::LibraryBytes(Pictures({"X", "Y"}, 9)));
           },
       .run = {"", "LIST"},
       .err = "torvex: .BMPUSER.RES.torvex-old: is not the library as a removal of it found it; "
              "left as it is\n",
       .pictures_of = kNew,
       .also = [](const TempDir& dir) { EXPECT_EQ(dir.Read("BMPLIB.bak"), kOld); },
       .left_alone = true},
      {.name = "a journal carried in from another copy of the library",
       .setup =
           [](const TempDir& dir) {
             // The journal of an ADD into a copy of the library, stopped just before its index
             // write; here, the same bytes behind the index hold another picture.
             TempDir other;
             WriteSamplePictures(other);
             other.Write("BMPUSER.RES", kOld);
             (void)test::RunTorvexBinary(
                 other, "ADD pics/GEM.BMP >/dev/null 2>/dev/null",
                 Shim("TORVEX_SHIM_KILL_AT_FSYNC=.BMPUSER.RES.torvex-journal") + kBounded);
             Bytes library = other.Read("BMPUSER.RES");
             ASSERT_GT(library.size(), kOld.size());
             std::fill(library.begin() + static_cast<std::ptrdiff_t>(kOld.size()), library.end(),
                       0x5A);
             dir.Write("BMPUSER.RES", library);
             dir.Write(".BMPUSER.RES.torvex-journal", other.Read(".BMPUSER.RES.torvex-journal"));
           },
       .run = {"", "LIST"},
       .err = "torvex: .BMPUSER.RES.torvex-journal: is not a journal of BMPUSER.RES as it stands, "
              "so it was not applied; the next change of the library writes its own in its "
              "place\n",
       .pictures_of = kOld},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    for (const Step& before : c.before) {
      (void)test::RunTorvexBinary(dir, before.arguments + " >/dev/null 2>/dev/null",
                                  before.environment + kBounded);
    }
    const test::RunResult run =
        test::RunTorvexBinary(dir, c.run.arguments + " 2>err", c.run.environment + kBounded);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(Text(dir.Read("err")), c.err);
    if (!c.out_has.empty()) {
      EXPECT_NE(run.out.find(c.out_has + "\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(test::StoredPictures(dir.Read(c.library)), test::StoredPictures(c.pictures_of));
    if (c.also) c.also(dir);
    if (!c.left_alone) {
      EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
    }
    // A second run finds nothing more to do, and says what it said once more only when a file it
    // leaves alone is still there.
    EXPECT_EQ(test::RunTorvexBinary(dir, "LIST 2>err", kBounded).exit_code, 0);
    const std::string first_line = c.err.substr(0, c.err.find('\n') + 1);
    EXPECT_EQ(Text(dir.Read("err")), c.left_alone ? first_line : "");
  }
}

// `qarres check` looks at the files beside a library while it holds the lock under which it reads
// the index: a removal that begins the moment the lock is let go is not a stopped one.
TEST(SafetyEdgeTest, CheckTakesNoChangeThatBeginsAfterItsReadForAStoppedOne) {
  TempDir dir;
  WriteSamplePictures(dir);
  ASSERT_EQ(test::RunTorvexBinary(dir, "ADD 'pics/*.BMP' >/dev/null 2>&1").exit_code, 0);
  const std::string command = "cd '" + dir.path().string() + "' && " +
                              Shim("TORVEX_SHIM_AT_UNLOCK=BMPUSER.RES:.BMPUSER.RES.torvex-new") +
                              kBounded + " '" + QARRES_BIN "' check BMPUSER.RES >out 2>err";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Text(dir.Read("out"));
  EXPECT_EQ(Text(dir.Read("err")), "");
  EXPECT_TRUE(dir.Exists(".BMPUSER.RES.torvex-new"));
}

// Both programs in a directory that is no longer there end with a line that says so.
TEST(SafetyEdgeTest, ARemovedWorkingDirectoryIsReportedByBothPrograms) {
  TempDir dir;
  for (const std::string& program :
       {std::string(std::getenv("TORVEX_BIN")) + " LIST", std::string(QARRES_BIN " ls /USER")}) {
    const std::string command = "mkdir '" + (dir / "gone").string() + "' && cd '" +
                                (dir / "gone").string() + "' && rmdir ../gone && " + program +
                                " 2>'" + (dir / "err").string() + "' >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 134);
    EXPECT_NE(Text(dir.Read("err")).find(": the current directory is not there any more ("),
              std::string::npos)
        << Text(dir.Read("err"));
  }
}

// A run that may not make files in the directory but may write the library: ADD and the write-back
// of an index change it in place and say that a power cut is not provided for; a removal, which
// needs new files there, is refused before anything changes.
TEST(SafetyEdgeTest, ADirectoryThatIsNotWritableChangesTheLibraryInPlaceOrNotAtAll) {
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs setpriv";
  const bool root = ::geteuid() == 0;
  const std::string as_user = root ? " setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  struct ReadOnlyCase {
    std::string name;
    Bytes library;
    std::string arguments;
    int exit_code;
    std::string err;  // after "torvex: DIR: "
    std::string out_has;
    bool changed;
  };
  const Bytes unsorted = test::LibraryBytes(Pictures({"CAT", "ANT"}));
  const std::string in_place =
      "the directory is not writable, so the index of BMPUSER.RES is written in place: this "
      "change is not protected against a power cut\n";
  const ReadOnlyCase cases[] = {
      {"ADD", kOld, "ADD pics/GEM.BMP", 0, in_place, "Adding GEM", true},
      {"LIST of an index out of name order", unsorted, "LIST", 0, in_place, "CAT", true},
      {"DEL", kOld, "DEL BEE", 5,
       "the directory is not writable, and a removal makes BMPLIB.bak and the rebuilt library in "
       "it, so it is not done\n",
       "", false},
  };
  for (const ReadOnlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteSamplePictures(dir);
    dir.Write("BMPUSER.RES", c.library);
    const fs::path work = dir / "work";
    fs::create_directory(work);
    fs::rename(dir / "BMPUSER.RES", work / "BMPUSER.RES");
    fs::rename(dir / "QARVGA.PAL", work / "QARVGA.PAL");
    fs::rename(dir / "pics", work / "pics");
    // Every ADD writes the palette's listing, which has to be there already.
    dir.Write("work/PAL.TXT", {});
    if (root) {
      // The user owns every file, and the directory is root's.
      for (const auto& entry : fs::recursive_directory_iterator(work)) {
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    }
    ASSERT_EQ(::chmod(work.c_str(), 0555), 0);
    const std::vector<std::string> before = [&] {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(work)) {
        names.push_back(entry.path().filename());
      }
      return names;
    }();
    const std::string command = "cd '" + work.string() + "' &&" + as_user + kBounded + " '" +
                                std::getenv("TORVEX_BIN") + "' " + c.arguments + " 2>'" +
                                (dir / "err").string() + "' >'" + (dir / "out").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    EXPECT_EQ(Text(dir.Read("err")), "torvex: " + work.string() + ": " + c.err);
    EXPECT_NE(Text(dir.Read("out")).find(c.out_has), std::string::npos) << Text(dir.Read("out"));
    const Bytes after = dir.Read("work/BMPUSER.RES");
    EXPECT_EQ(after != c.library, c.changed);
    if (c.name == "ADD") {
      EXPECT_EQ(test::StoredPictures(after).size(), 4u);
    } else {
      EXPECT_EQ(test::StoredPictures(after), test::StoredPictures(c.library));
    }
    std::vector<std::string> now;
    for (const auto& entry : fs::directory_iterator(work)) now.push_back(entry.path().filename());
    EXPECT_EQ(now, before);
    ASSERT_EQ(::chmod(work.c_str(), 0755), 0);
  }
}

}  // namespace
}  // namespace torvex
