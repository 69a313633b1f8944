#include "platform/dos/file_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/dos/console.h"
#include "platform/dos/wildcard.h"
#include "tests/support/test_support.h"

namespace torvex::dos {
namespace {

using test::Bytes;
using test::TempDir;

TEST(FileServicesTest, OpensExistingFilesWhateverTheCaseOfEachComponent) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Pics");
  dir.Write("Pics/bmpuser.res", Bytes{1, 2, 3});
  FileServices files(dir.path());
  for (const char* name : {"PICS\\BMPUSER.RES", "pics/BmpUser.Res", "Pics/bmpuser.res"}) {
    DosFile file;
    ASSERT_EQ(files.Open(name, file), DosError::kNone) << name;
    std::int64_t size = 0;
    EXPECT_EQ(file.Size(size), DosError::kNone);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(file.Close(), DosError::kNone);
  }
}

TEST(FileServicesTest, ReportsDosCodesForFailedOpens) {
  TempDir dir;
  dir.Write("locked.res", Bytes{1});
  ::chmod((dir / "locked.res").c_str(), 0444);
  std::filesystem::create_directory(dir / "folder");
  FileServices files(dir.path());
  DosFile file;
  EXPECT_EQ(files.Open("MISSING.RES", file), DosError::kFileNotFound);
  EXPECT_EQ(files.Open("NODIR\\X.RES", file), DosError::kPathNotFound);
  // Read-only is decided from the permission bits, which root would otherwise ignore.
  EXPECT_EQ(files.Open("LOCKED.RES", file), DosError::kAccessDenied);
  EXPECT_EQ(files.Create("LOCKED.RES", file), DosError::kAccessDenied);
  EXPECT_EQ(files.Open("FOLDER", file), DosError::kAccessDenied);
  EXPECT_FALSE(file.is_open());
}

TEST(FileServicesTest, CreateKeepsTheGivenNameOrReusesAnExistingSpelling) {
  TempDir dir;
  dir.Write("spider.out", Bytes{9, 9, 9, 9});
  FileServices files(dir.path());
  DosFile file;
  ASSERT_EQ(files.Create("SPIDER.OUT", file), DosError::kNone);
  ASSERT_EQ(file.Write(Bytes{7}), DosError::kNone);
  ASSERT_EQ(file.Close(), DosError::kNone);
  ASSERT_EQ(files.Create("NEW.OUT", file), DosError::kNone);
  ASSERT_EQ(file.Close(), DosError::kNone);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"NEW.OUT", "spider.out"}));
  EXPECT_EQ(dir.Read("spider.out"), Bytes{7});
}

TEST(FileServicesTest, ReadWriteSeekAndShortReads) {
  TempDir dir;
  FileServices files(dir.path());
  DosFile file;
  ASSERT_EQ(files.Create("DATA.BIN", file), DosError::kNone);
  ASSERT_EQ(file.Write(Bytes{1, 2, 3, 4, 5}), DosError::kNone);
  ASSERT_EQ(file.Seek(3), DosError::kNone);
  Bytes two(2);
  ASSERT_EQ(file.ReadExact(two), DosError::kNone);
  EXPECT_EQ(two, (Bytes{4, 5}));
  std::size_t count = 99;
  EXPECT_EQ(file.Read(two, count), DosError::kNone);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.ReadExact(two), DosError::kDiskReadError);
  EXPECT_EQ(file.Seek(-1), DosError::kSeekError);
}

TEST(FileServicesTest, RenameRefusesAnExistingTargetAndDeleteRefusesDirectories) {
  TempDir dir;
  dir.Write("a.res", Bytes{1});
  dir.Write("bmplib.bak", Bytes{2});
  std::filesystem::create_directory(dir / "BMPLIB.DIR");
  FileServices files(dir.path());
  EXPECT_EQ(files.Rename("A.RES", "BMPLIB.bak"), DosError::kAccessDenied);
  EXPECT_EQ(files.Delete("BMPLIB.DIR"), DosError::kAccessDenied);
  EXPECT_EQ(files.Delete("BMPLIB.BAK"), DosError::kNone);
  EXPECT_EQ(files.Rename("A.RES", "BMPLIB.bak"), DosError::kNone);
  EXPECT_EQ(files.Delete("GONE.RES"), DosError::kFileNotFound);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BMPLIB.DIR", "BMPLIB.bak"}));
}

std::vector<std::string> SearchAll(FileServices& files, std::string_view pattern,
                                   std::uint8_t mask) {
  std::vector<std::string> names;
  SearchRec rec;
  for (DosError error = files.FindFirst(pattern, mask, rec); error == DosError::kNone;
       error = files.FindNext(rec)) {
    names.push_back(rec.name);
  }
  return names;
}

TEST(FileServicesTest, DirectorySearchMatchesWithoutCaseInNameOrder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "pics");
  for (const char* name : {"pics/zed.bmp", "pics/Ant.BMP", "pics/bee.bmp", "pics/readme.txt"}) {
    dir.Write(name, Bytes{0});
  }
  std::filesystem::create_directory(dir / "pics/sub.bmp");
  FileServices files(dir.path());
  using Names = std::vector<std::string>;
  EXPECT_EQ(SearchAll(files, "PICS\\*.BMP", 0), (Names{"Ant.BMP", "bee.bmp", "zed.bmp"}));
  EXPECT_EQ(SearchAll(files, "PICS\\*.BMP", kAnyEntry),
            (Names{"Ant.BMP", "bee.bmp", "sub.bmp", "zed.bmp"}));
  EXPECT_EQ(SearchAll(files, "pics/?ED.*", 0), (Names{"zed.bmp"}));
  EXPECT_EQ(SearchAll(files, "PICS\\*.*", kAnyEntry),
            (Names{".", "..", "Ant.BMP", "bee.bmp", "readme.txt", "sub.bmp", "zed.bmp"}));
  SearchRec rec;
  EXPECT_EQ(files.FindFirst("PICS\\*.PCX", kAnyEntry, rec), DosError::kNoMoreFiles);
  EXPECT_EQ(files.FindFirst("NOPE\\*.BMP", kAnyEntry, rec), DosError::kPathNotFound);
}

// Directories are read once and then followed through change notices; every lookup here comes
// straight after a change, made behind the services' back or through them, that it must see.
TEST(FileServicesTest, LookupsSeeEveryChangeToADirectoryAtOnce) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::create_directory(dir / "pics");
  dir.Write("pics/ant.bmp", Bytes{0});
  FileServices files(dir.path());
  using Names = std::vector<std::string>;
  DosFile file;
  EXPECT_EQ(files.Open("PICS\\SPIDER.BMP", file), DosError::kFileNotFound);
  EXPECT_EQ(SearchAll(files, "PICS\\*.BMP", 0), Names{"ant.bmp"});

  dir.Write("pics/spider.bmp", Bytes{0});
  dir.Write("pics/SPIDER.BMP", Bytes{0});
  EXPECT_EQ(SearchAll(files, "PICS\\Spider.bmp", 0), (Names{"SPIDER.BMP", "spider.bmp"}));
  fs::remove(dir / "pics/SPIDER.BMP");
  ASSERT_EQ(files.Open("PICS\\Spider.bmp", file), DosError::kNone);
  ASSERT_EQ(file.Close(), DosError::kNone);
  fs::rename(dir / "pics/spider.bmp", dir / "pics/Bee.bmp");
  EXPECT_EQ(SearchAll(files, "PICS\\*.BMP", 0), (Names{"Bee.bmp", "ant.bmp"}));
  EXPECT_EQ(files.Open("PICS\\SPIDER.BMP", file), DosError::kFileNotFound);

  ASSERT_EQ(files.Rename("PICS\\BEE.BMP", "PICS\\Wasp.bmp"), DosError::kNone);
  ASSERT_EQ(files.Create("PICS\\NEW.BMP", file), DosError::kNone);
  ASSERT_EQ(file.Close(), DosError::kNone);
  ASSERT_EQ(files.Delete("PICS\\ANT.BMP"), DosError::kNone);
  EXPECT_EQ(SearchAll(files, "PICS\\*.BMP", 0), (Names{"NEW.BMP", "Wasp.bmp"}));

  // A directory that is removed and made again is read anew.
  fs::remove_all(dir / "pics");
  SearchRec rec;
  EXPECT_EQ(files.FindFirst("PICS\\*.BMP", 0, rec), DosError::kPathNotFound);
  fs::create_directory(dir / "Pics");
  dir.Write("Pics/moth.bmp", Bytes{0});
  EXPECT_EQ(SearchAll(files, "PICS\\MOTH.BMP", 0), Names{"moth.bmp"});
}

// Once a directory is needed again, its listing is kept and the watch of a path through it is
// remembered, so later lookups ask the disk nothing. Each lookup here is made three times: the
// first reads the directory, the second sets up the watch, the third is answered from what is
// kept. Every change below is to a directory on the way to the name, not to the one that holds
// it, and the lookups after it must follow the path to where it leads now.
TEST(FileServicesTest, KeptPathsFollowRenamesAndReplacementsOfTheDirectoriesOnTheWay) {
  namespace fs = std::filesystem;
  TempDir dir;
  FileServices files(dir.path());
  auto opens = [&](std::string_view name) {
    DosError last = DosError::kNone;
    for (int i = 0; i < 3; ++i) {
      DosFile file;
      last = files.Open(name, file);
    }
    return last;
  };
  using Names = std::vector<std::string>;
  auto search = [&](std::string_view pattern) {
    Names names;
    for (int i = 0; i < 3; ++i) names = SearchAll(files, pattern, 0);
    return names;
  };

  fs::create_directories(dir / "a/b/c");
  dir.Write("a/b/c/old.bmp", Bytes{0});
  EXPECT_EQ(opens("A\\B\\C\\OLD.BMP"), DosError::kNone);
  EXPECT_EQ(search("A\\B\\C\\*.BMP"), Names{"old.bmp"});
  // The top of the path moves away and another takes its name.
  fs::rename(dir / "a", dir / "moved");
  EXPECT_EQ(opens("A\\B\\C\\OLD.BMP"), DosError::kPathNotFound);
  fs::create_directories(dir / "a/b/c");
  dir.Write("a/b/c/new.bmp", Bytes{0});
  EXPECT_EQ(opens("A\\B\\C\\OLD.BMP"), DosError::kFileNotFound);
  EXPECT_EQ(search("A\\B\\C\\*.BMP"), Names{"new.bmp"});
  EXPECT_EQ(opens("MOVED\\B\\C\\OLD.BMP"), DosError::kNone);

  // A directory in the middle is removed; a file takes its name.
  fs::remove_all(dir / "a/b");
  dir.Write("a/b", Bytes{0});
  EXPECT_EQ(opens("A\\B\\C\\NEW.BMP"), DosError::kPathNotFound);
  EXPECT_EQ(search("A\\B\\C\\*.BMP"), Names{});

  // A symbolic link on the way is pointed elsewhere, replaced in one rename as tools do it; then
  // the directory above the one it leads to moves, and another takes its place. The link is there
  // before the services first read the directory.
  fs::create_directories(dir / "far/one");
  fs::create_directories(dir / "two");
  dir.Write("far/one/first.bmp", Bytes{0});
  dir.Write("two/second.bmp", Bytes{0});
  fs::create_directory_symlink("far/one", dir / "pics");
  FileServices linked(dir.path());
  auto search_linked = [&](std::string_view pattern) {
    Names names;
    for (int i = 0; i < 3; ++i) names = SearchAll(linked, pattern, 0);
    return names;
  };
  EXPECT_EQ(search_linked("PICS\\*.BMP"), Names{"first.bmp"});
  fs::rename(dir / "far", dir / "gone");
  fs::create_directories(dir / "far/one");
  dir.Write("far/one/other.bmp", Bytes{0});
  EXPECT_EQ(search_linked("PICS\\*.BMP"), Names{"other.bmp"});
  fs::create_directory_symlink("two", dir / "pics.new");
  fs::rename(dir / "pics.new", dir / "pics");
  EXPECT_EQ(search_linked("PICS\\*.BMP"), Names{"second.bmp"});
  EXPECT_EQ(search("PICS\\*.BMP"), Names{"second.bmp"});
}

TEST(FileServicesTest, DriveLettersAndRootedNames) {
  TempDir dir;
  std::filesystem::create_directory(dir / "pics");
  dir.Write("pics/spider.bmp", Bytes{0});
  dir.Write("here.bmp", Bytes{0});
  std::filesystem::create_directory(dir / "root");
  std::filesystem::create_directory(dir / "root/pics");
  dir.Write("root/pics/rooted.bmp", Bytes{0});
  FileServices files(dir.path(), dir / "root");
  using Names = std::vector<std::string>;
  EXPECT_EQ(SearchAll(files, "C:\\PICS\\*.BMP", 0), Names{"rooted.bmp"});
  EXPECT_EQ(SearchAll(files, "\\PICS\\*.BMP", 0), Names{"rooted.bmp"});
  EXPECT_EQ(SearchAll(files, "C:*.BMP", 0), Names{"here.bmp"});
  EXPECT_EQ(SearchAll(files, "PICS\\*.BMP", 0), Names{"spider.bmp"});
}

TEST(WildcardTest, Cases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  for (const Case& c : {Case{"*.*", "README", true}, Case{"*.*", ".", true},
                        Case{"*.BMP", "spider.bmp", true}, Case{"*.BMP", "spider.bmpx", false},
                        Case{"S?IDER.*", "Spider.Bmp", true}, Case{"?", "ab", false},
                        Case{"*", "", true}, Case{"A*B*C", "AxxBxxC", true},
                        Case{"A*B*C", "AxxBxx", false}}) {
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST(FaultInjectionTest, TheChosenOperationFailsAndShortWritesWritePart) {
  TempDir dir;
  FileServices files(dir.path());
  files.InjectFault(2, DosError::kDiskWriteError, /*short_write=*/true);
  DosFile file;
  ASSERT_EQ(files.Create("X.BIN", file), DosError::kNone);
  EXPECT_EQ(file.Write(Bytes(10, 1)), DosError::kDiskWriteError);
  EXPECT_EQ(file.Write(Bytes(4, 2)), DosError::kNone);
  EXPECT_EQ(file.Close(), DosError::kNone);
  EXPECT_EQ(dir.Read("X.BIN"), (Bytes{1, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(files.operations_done(), 4u);

  files.InjectFault(5, DosError::kAccessDenied);
  EXPECT_EQ(files.Open("X.BIN", file), DosError::kAccessDenied);
  EXPECT_EQ(files.Open("X.BIN", file), DosError::kNone);
}

TEST(FaultInjectionTest, AnInterruptStopsTheNextOperation) {
  TempDir dir;
  FileServices files(dir.path());
  volatile std::sig_atomic_t flag = 0;
  files.WatchInterrupt(&flag);
  DosFile file;
  ASSERT_EQ(files.Create("X.BIN", file), DosError::kNone);
  flag = 1;
  try {
    (void)file.Write(Bytes{1});
    FAIL() << "no stop";
  } catch (const Halt& halt) {
    EXPECT_EQ(halt.error(), DosError::kInterrupted);
  }
}

TEST(FaultInjectionTest, AnInterruptStopsTheNextConsoleLine) {
  std::string out;
  Console console(&out);
  volatile std::sig_atomic_t flag = 0;
  console.WatchInterrupt(&flag);
  console.WriteLine("before");
  flag = 1;
  try {
    console.WriteLine("after");
    FAIL() << "no stop";
  } catch (const Halt& halt) {
    EXPECT_EQ(halt.error(), DosError::kInterrupted);
  }
  console.WatchInterrupt(nullptr);
  console.WriteLine("report");
  EXPECT_EQ(out, "before\nreport\n");
}

}  // namespace
}  // namespace torvex::dos
