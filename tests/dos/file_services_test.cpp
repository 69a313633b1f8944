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

TEST(FileServicesTest, ReadOnlyServicesOpenReadOnlyFilesAndChangeNothing) {
  TempDir dir;
  dir.Write("locked.res", Bytes{1, 2, 3});
  ::chmod((dir / "locked.res").c_str(), 0444);
  FileServices files(dir.path());
  files.SetReadOnly();
  DosFile file;
  ASSERT_EQ(files.Open("LOCKED.RES", file), DosError::kNone);
  Bytes read(3);
  EXPECT_EQ(file.ReadExact(read), DosError::kNone);
  EXPECT_EQ(read, (Bytes{1, 2, 3}));
  EXPECT_NE(file.Write(Bytes{9}), DosError::kNone);  // the handle is for reading only
  DosFile other;
  bool unsupported = false;
  EXPECT_EQ(files.Create("NEW.RES", other), DosError::kAccessDenied);
  EXPECT_EQ(files.CreateExclusive("new.res", other), DosError::kAccessDenied);
  EXPECT_EQ(files.Rename("LOCKED.RES", "MOVED.RES"), DosError::kAccessDenied);
  EXPECT_EQ(files.Delete("LOCKED.RES"), DosError::kAccessDenied);
  EXPECT_EQ(files.Replace("locked.res", "moved.res"), DosError::kAccessDenied);
  EXPECT_EQ(files.Link("locked.res", "linked.res", unsupported), DosError::kAccessDenied);
  EXPECT_EQ(files.Remove("locked.res"), DosError::kAccessDenied);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"locked.res"}));
  EXPECT_EQ(dir.Read("locked.res"), (Bytes{1, 2, 3}));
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
