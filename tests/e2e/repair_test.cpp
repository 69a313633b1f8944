// What a hard stop can leave beside a library, and what the next run makes of it; and what a
// rewrite keeps of the file it replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace torvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

std::vector<test::StoredPicture> Pictures(const std::vector<std::string>& names) {
  std::vector<test::StoredPicture> pictures;
  std::uint8_t seed = 1;
  for (const std::string& name : names) {
    Bytes stored(30 + seed, seed);
    stored[0] = static_cast<std::uint8_t>(seed * 7);
    pictures.push_back(test::UnpackedPicture(name, std::move(stored)));
    ++seed;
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

// A library whose removal of BEE was stopped half way by an earlier version of the program:
// an all-zero index and part of the copied pictures (ANT whole, CAT begun).
Bytes HalfMadeByAnEarlierVersion() {
  const auto pictures = test::StoredPictures(kOld);
  const Bytes& ant = pictures.at("ANT");
  const Bytes& cat = pictures.at("CAT");
  Bytes file(24600 + ant.size() + 5);
  std::copy(ant.begin(), ant.end(), file.begin() + 24600);
  std::copy_n(cat.begin(), 5, file.begin() + 24600 + static_cast<std::ptrdiff_t>(ant.size()));
  return file;
}

struct RepairCase {
  std::string name;
  std::function<void(const TempDir&)> setup;
  std::string message;           // the line on standard error; empty: none
  Bytes pictures_of;             // the library whose pictures the run then lists
  bool backup_from_old = false;  // BMPLIB.bak afterwards holds the old library
};

TEST(RepairTest, TheFirstRunAfterAHardStopRestoresAWholeRun) {
  const RepairCase cases[] = {
      {.name = "a half-built copy beside the library",
       .setup =
           [](const TempDir& dir) {
             dir.Write("BMPUSER.RES", kOld);
             dir.Write(".BMPUSER.RES.torvex-new", Bytes(kNew.begin(), kNew.begin() + 24620));
           },
       .message = "torvex: BMPUSER.RES: a removal that a stopped run had begun is undone; the "
                  "library is as it was",
       .pictures_of = kOld},
      {.name = "the old file linked aside, the copy not yet in place",
       .setup =
           [](const TempDir& dir) {
             dir.Write("BMPUSER.RES", kOld);
             fs::create_hard_link(dir / "BMPUSER.RES", dir / ".BMPUSER.RES.torvex-old");
             dir.Write(".BMPUSER.RES.torvex-new", kNew);
           },
       .message = "torvex: BMPUSER.RES: a removal that a stopped run had begun is undone; the "
                  "library is as it was",
       .pictures_of = kOld},
      {.name = "the copy in place, the old file not yet the backup",
       .setup =
           [](const TempDir& dir) {
             dir.Write("BMPUSER.RES", kNew);
             dir.Write(".BMPUSER.RES.torvex-old", kOld);
           },
       .message = "torvex: BMPUSER.RES: finished a removal that a stopped run had begun; the "
                  "library as it was is BMPLIB.bak",
       .pictures_of = kNew,
       .backup_from_old = true},
      {.name = "no hard links: the library moved aside, the copy not yet in place",
       .setup =
           [](const TempDir& dir) {
             dir.Write(".BMPUSER.RES.torvex-old", kOld);
             dir.Write(".BMPUSER.RES.torvex-new", kNew);
           },
       .message = "torvex: BMPUSER.RES: a removal that a stopped run had begun is undone; the "
                  "library is as it was",
       .pictures_of = kOld},
      {.name = "no hard links: the library moved aside and nothing else",
       .setup = [](const TempDir& dir) { dir.Write(".BMPUSER.RES.torvex-old", kOld); },
       .message = "torvex: BMPUSER.RES: a removal that a stopped run had begun is undone; the "
                  "library is as it was",
       .pictures_of = kOld},
      {.name = "an earlier version's removal stopped half way",
       .setup =
           [](const TempDir& dir) {
             dir.Write("BMPUSER.RES", HalfMadeByAnEarlierVersion());
             dir.Write("BMPLIB.bak", kOld);
           },
       .message = "torvex: BMPUSER.RES: its index was empty after a removal that was stopped "
                  "half way; put back the library as it was from BMPLIB.bak",
       .pictures_of = kOld,
       .backup_from_old = true},
      {.name = "an empty index with bytes that are not the backup's",
       .setup =
           [](const TempDir& dir) {
             Bytes file(24600 + 40, 0);
             std::fill(file.begin() + 24600, file.end(), 0x33);
             dir.Write("BMPUSER.RES", file);
             dir.Write("BMPLIB.bak", kOld);
           },
       .message = "",
       .pictures_of = test::LibraryBytes({})},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    const test::RunResult run = test::RunTorvexBinary(dir, "LIST 2>err");
    EXPECT_EQ(run.exit_code, 0);
    const Bytes err = dir.Read("err");
    EXPECT_EQ(std::string(err.begin(), err.end()), c.message.empty() ? "" : c.message + "\n");
    EXPECT_EQ(test::StoredPictures(dir.Read("BMPUSER.RES")), test::StoredPictures(c.pictures_of));
    if (c.backup_from_old) {
      EXPECT_EQ(test::StoredPictures(dir.Read("BMPLIB.bak")), test::StoredPictures(kOld));
    }
    for (const std::string& name : dir.List()) {
      EXPECT_EQ(name.find(".torvex-"), std::string::npos) << "left behind: " << name;
    }
    // A second run finds nothing more to do.
    EXPECT_EQ(test::RunTorvexBinary(dir, "LIST 2>err").exit_code, 0);
    EXPECT_TRUE(dir.Read("err").empty());
  }
}

// With the library missing, a file under the old copy's name is put back only when it is a
// library: any other file stays as it is, and the library is made anew, empty.
TEST(RepairTest, AnOldCopyThatIsNotALibraryIsNotPutBackInItsPlace) {
  TempDir dir;
  Bytes planted(kOld.begin(), kOld.begin() + 40);
  planted[2] = 0x85;  // a name byte no index holds
  dir.Write(".BMPUSER.RES.torvex-old", planted);
  const test::RunResult run = test::RunTorvexBinary(dir, "LIST 2>err");
  EXPECT_EQ(run.exit_code, 0);
  const Bytes err = dir.Read("err");
  EXPECT_EQ(
      std::string(err.begin(), err.end())
          .rfind("torvex: .BMPUSER.RES.torvex-old: is not a library, so it is not put back as "
                 "BMPUSER.RES; left as it is\n",
                 0),
      0u);
  EXPECT_EQ(dir.Read(".BMPUSER.RES.torvex-old"), planted);
  EXPECT_EQ(dir.Read("BMPUSER.RES").size(), 24600u);
  EXPECT_TRUE(test::StoredPictures(dir.Read("BMPUSER.RES")).empty());
}

// The rebuilt library is the file it replaces in every way but its pictures: the same name, as
// spelt on disk (never another file that only matches without regard to case), the same
// permission bits, owner and group.
TEST(RewriteTest, TheRebuiltLibraryKeepsNameModeAndOwner) {
  TempDir dir;
  dir.Write("bmpuser.res", kOld);
  dir.Write("OTHER.RES", kOld);
  ASSERT_EQ(::chmod((dir / "bmpuser.res").c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "bmpuser.res").c_str(), 65534, 65534), 0);
  }
  const test::RunResult run = test::RunTorvexBinary(dir, "DEL BEE 2>/dev/null");
  EXPECT_EQ(run.out, test::BannerText() + "BEE deleted.\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BMPLIB.bak", "OTHER.RES", "bmpuser.res"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "bmpuser.res").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(test::StoredPictures(dir.Read("bmpuser.res")), test::StoredPictures(kNew));

  // With two libraries whose names differ only in case, the one spelt as asked is rebuilt and
  // the other is not touched.
  TempDir twins;
  twins.Write("BMPUSER.RES", kOld);
  twins.Write("bmpuser.res", kOld);
  EXPECT_EQ(test::RunTorvexBinary(twins, "DEL BEE 2>/dev/null").out,
            test::BannerText() + "BEE deleted.\n");
  EXPECT_EQ(test::StoredPictures(twins.Read("BMPUSER.RES")), test::StoredPictures(kNew));
  EXPECT_EQ(twins.Read("bmpuser.res"), kOld);
}

}  // namespace
}  // namespace torvex
