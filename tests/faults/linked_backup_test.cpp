// An old copy left beside the library that is already the backup under its other name, as a
// removal leaves it when "BMPLIB.bak" was a hard link of the library: the repair lets go of the
// old copy's name, since a rename of one name of a file over another changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::Bytes;
using test::TempDir;

Bytes LibraryOf(const std::vector<std::string>& names) {
  std::vector<test::StoredPicture> pictures;
  for (const std::string& name : names) {
    pictures.push_back(test::UnpackedPicture(name, test::PatternBytes(name[0], 30)));
  }
  return test::LibraryBytes(pictures);
}

TEST(LinkedBackup, AnOldCopyThatIsTheBackupGoesAtTheFirstRun) {
  const Bytes before = LibraryOf({"ANT", "BEE", "CAT"});
  const Bytes after = LibraryOf({"ANT", "CAT"});
  TempDir dir;
  dir.Write("BMPUSER.RES", after);
  dir.Write(".BMPUSER.RES.torvex-old", before);
  ASSERT_EQ(::link((dir / ".BMPUSER.RES.torvex-old").c_str(), (dir / "BMPLIB.bak").c_str()), 0);

  const test::RunResult first = test::RunTorvexBinary(dir, "LIST 2>&1");
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_NE(first.out.find("finished a removal that a stopped run had begun"), std::string::npos)
      << first.out;
  EXPECT_FALSE(dir.Exists(".BMPUSER.RES.torvex-old"));
  EXPECT_EQ(dir.Read("BMPLIB.bak"), before);
  EXPECT_EQ(test::StoredPictures(dir.Read("BMPUSER.RES")), test::StoredPictures(after));
  // Nothing is left for the next run to repair, or to say.
  const test::RunResult second = test::RunTorvexBinary(dir, "LIST 2>&1");
  EXPECT_EQ(second.out.find("stopped run"), std::string::npos) << second.out;
}

}  // namespace
}  // namespace torvex
