// What each file service answers for a name that is not there: a missing file in a directory that
// exists is "file not found", a directory on the way that does not exist is "path not found", and
// a search that finds nothing in a directory that exists has "no more files".
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/dos/file_services.h"
#include "tests/support/temp_dir.h"

namespace torvex::dos {
namespace {

TEST(MissingNamesTest, EachServiceTellsAMissingFileFromAMissingDirectory) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "PICS");
  dir.Write("PICS/ANT.BMP", test::Bytes{1});
  FileServices files(dir.path());
  using Service = std::function<DosError(std::string_view)>;
  struct Case {
    const char* service;
    Service call;
  };
  DosFile file;
  const Case services[] = {
      {"open", [&](std::string_view name) { return files.Open(name, file); }},
      {"delete", [&](std::string_view name) { return files.Delete(name); }},
      {"may delete", [&](std::string_view name) { return files.MayDelete(name); }},
      {"rename", [&](std::string_view name) { return files.Rename(name, "PICS\\NEW.BMP"); }},
  };
  for (const Case& c : services) {
    SCOPED_TRACE(c.service);
    EXPECT_EQ(c.call("PICS\\BEE.BMP"), DosError::kFileNotFound);
    EXPECT_EQ(c.call("BEE.BMP"), DosError::kFileNotFound);
    EXPECT_EQ(c.call("NOPE\\BEE.BMP"), DosError::kPathNotFound);
    EXPECT_EQ(c.call("PICS\\NOPE\\BEE.BMP"), DosError::kPathNotFound);
  }
  EXPECT_TRUE(dir.Exists("PICS/ANT.BMP"));
}

// A search pattern's last component is its mask; "PICS\" has an empty one, which matches nothing
// before any directory is looked at.
TEST(MissingNamesTest, ASearchWithAnEmptyMaskFindsNothing) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "PICS");
  dir.Write("PICS/ANT.BMP", test::Bytes{1});
  FileServices files(dir.path());
  SearchRec rec;
  for (const char* pattern : {"PICS\\", "PICS/", "pics/"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(files.FindFirst(pattern, kAnyEntry, rec), DosError::kNoMoreFiles);
    EXPECT_EQ(files.FindFirst(pattern, 0, rec), DosError::kNoMoreFiles);
    bool exists = true;
    EXPECT_EQ(files.Exists(pattern, exists), DosError::kNone);
    EXPECT_FALSE(exists);
  }
  EXPECT_EQ(files.FindFirst("NOPE\\", kAnyEntry, rec), DosError::kNoMoreFiles);
  EXPECT_EQ(files.FindFirst("PICS\\*.PCX", kAnyEntry, rec), DosError::kNoMoreFiles);
  EXPECT_EQ(files.FindFirst("NOPE\\*.BMP", kAnyEntry, rec), DosError::kPathNotFound);
}

}  // namespace
}  // namespace torvex::dos
