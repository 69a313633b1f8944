#include "platform/dos/file_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/dos/console.h"
#include "platform/dos/wildcard.h"
#include "tests/support/temp_dir.h"

namespace torvex::dos {
namespace {

using test::Bytes;
using test::TempDir;

TEST(FileServicesTest, OpensExistingFilesWhateverTheCaseOfEachComponent) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Pics");
  dir.Write("Pics/bmpuser.res", Bytes{1});
  std::filesystem::create_directory(dir / "xyz");
  dir.Write("xyz/abcdefghijklmnopqrstuvwxyz", Bytes{2});
  dir.Write("ABCDEFGHIJKLMNOPQRSTUVWXYZ", Bytes{3});
  // Two spellings of one name: the exact one is taken, else the first in byte order.
  dir.Write("twin.bmp", Bytes{4});
  dir.Write("TWIN.BMP", Bytes{5});
  dir.Write("Twin.bmp", Bytes{6});
  // Each name is looked up by services that have seen the directory before (and keep its
  // listing) and by new ones (that ask the disk).
  FileServices kept(dir.path());
  kept.KeepListingsFromTheSecondRead();
  const struct {
    const char* name;
    std::uint8_t content;
  } cases[] = {
      {"PICS\\BMPUSER.RES", 1},
      {"pics/BmpUser.Res", 1},
      {"Pics/bmpuser.res", 1},
      {"XYZ\\ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2},
      {"abcdefghijklmnopqrstuvwxyz", 3},
      {"twin.bmp", 4},
      {"TWIN.BMP", 5},
      {"Twin.bmp", 6},
      {"tWIN.BMP", 5},
      {"twin.BMP", 5},
  };
  for (const auto& c : cases) {
    FileServices fresh(dir.path());
    for (FileServices* files : {&kept, &fresh}) {
      SCOPED_TRACE(files == &kept ? "kept listing" : "new services");
      DosFile file;
      ASSERT_EQ(files->Open(c.name, file), DosError::kNone) << c.name;
      std::int64_t size = 0;
      EXPECT_EQ(file.Size(size), DosError::kNone);
      EXPECT_EQ(size, 1);
      Bytes content(1);
      EXPECT_EQ(file.ReadExact(content), DosError::kNone);
      EXPECT_EQ(content, Bytes{c.content}) << c.name;
      EXPECT_EQ(file.Close(), DosError::kNone);
    }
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
  EXPECT_EQ(files.Delete("LOCKED.RES"), DosError::kAccessDenied);
  EXPECT_EQ(files.Open("FOLDER", file), DosError::kAccessDenied);
  EXPECT_FALSE(file.is_open());
}

// OpenAt, the open of an entry of a directory held open, refuses what Open refuses, with the
// same codes, and tells what it opened.
TEST(FileServicesTest, AnOpenByEntryRefusesWhatOpenRefuses) {
  TempDir dir;
  dir.Write("locked.res", Bytes{1});
  ::chmod((dir / "locked.res").c_str(), 0444);
  std::filesystem::create_directory(dir / "folder");
  dir.Write("PIC.BMP", Bytes{1, 2, 3});
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  FileServices files(dir.path());
  for (const char* name : {"locked.res", "folder", "missing", "pic.bmp", "PIC.BMP", "pipe"}) {
    DosFile by_name;
    DosFile by_entry;
    const DosError opened = files.Open(name, by_name);
    // Open finds "pic.bmp" without regard to case; the entry is spelt as it is on disk.
    const DosError expected = std::string_view(name) == "pic.bmp" ? DosError::kFileNotFound
                              : std::string_view(name) == "pipe"  ? DosError::kNone
                                                                  : opened;
    EXPECT_EQ(files.OpenAt(directory, name, by_entry), expected) << name;
  }
  DosFile file;
  ASSERT_EQ(files.OpenAt(directory, "PIC.BMP", file), DosError::kNone);
  EXPECT_TRUE(file.opened().regular);
  std::int64_t size = 0;
  EXPECT_EQ(file.SizeAtOpen(size), DosError::kNone);
  EXPECT_EQ(size, 3);
  DosFile pipe;
  ASSERT_EQ(files.OpenAt(directory, "pipe", pipe), DosError::kNone);  // at once, no writer
  EXPECT_FALSE(pipe.opened().regular);
  ::close(directory);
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

// A link planted at the name of a file the program writes never sends the bytes elsewhere: the
// link is replaced by the file, whatever it points at.
TEST(FileServicesTest, CreateReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  struct Case {
    const char* what;
    const char* link;    // the name the link is planted at
    const char* target;  // relative to the current directory
    const char* created;
  };
  const Case cases[] = {{"a file elsewhere", "KEY.OUT", "../elsewhere", "KEY.OUT"},
                        {"a file not there yet", "KEY.OUT", "../made", "KEY.OUT"},
                        {"a read-only file", "PAL.TXT", "../locked", "PAL.TXT"},
                        {"a directory", "VESA.TXT", "../folder", "VESA.TXT"},
                        {"another spelling", "key.out", "../elsewhere", "KEY.OUT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    std::filesystem::create_directory(root / "work");
    std::filesystem::create_directory(root / "folder");
    root.Write("elsewhere", Bytes{9, 9});
    root.Write("locked", Bytes{8});
    ::chmod((root / "locked").c_str(), 0444);
    std::filesystem::create_symlink(c.target, root / "work" / c.link);
    FileServices files(root / "work");
    DosFile file;
    ASSERT_EQ(files.Create(c.created, file), DosError::kNone);
    ASSERT_EQ(file.Write(Bytes{1, 2, 3}), DosError::kNone);
    ASSERT_EQ(file.Close(), DosError::kNone);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(root / "work" / c.link)));
    EXPECT_EQ(root.Read(std::string("work/") + c.link), (Bytes{1, 2, 3}));
    EXPECT_EQ(root.Read("elsewhere"), (Bytes{9, 9}));
    EXPECT_EQ(root.Read("locked"), Bytes{8});
    EXPECT_FALSE(root.Exists("made"));
    EXPECT_TRUE(std::filesystem::is_empty(root / "folder"));
  }
}

TEST(FileServicesTest, CreateTruncatesAnExistingFileInPlace) {
  TempDir dir;
  dir.Write("SPIDER.OUT", Bytes{9, 9, 9});
  ::chmod((dir / "SPIDER.OUT").c_str(), 0640);
  std::filesystem::create_hard_link(dir / "SPIDER.OUT", dir / "twin");
  FileServices files(dir.path());
  DosFile file;
  ASSERT_EQ(files.Create("SPIDER.OUT", file), DosError::kNone);
  ASSERT_EQ(file.Write(Bytes{7}), DosError::kNone);
  ASSERT_EQ(file.Close(), DosError::kNone);
  // The same file, so its mode and its other names are kept.
  EXPECT_EQ(dir.Read("twin"), Bytes{7});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "SPIDER.OUT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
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
  // The search for names alone finds what a search for every kind of entry finds.
  for (const char* pattern : {"PICS\\*.BMP", "pics/?ED.*", "PICS\\*.*", "PICS\\ZED.BMP"}) {
    Names names;
    SearchRec found;
    for (DosError at = files.FindNames(pattern, found); at == DosError::kNone;
         at = files.FindNext(found)) {
      names.push_back(found.name);
    }
    EXPECT_EQ(names, SearchAll(files, pattern, kAnyEntry)) << pattern;
  }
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
  files.KeepListingsFromTheSecondRead();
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

  // More notices than one read of the queue takes: every one of them is taken before the answer.
  Names many{"NEW.BMP", "Wasp.bmp"};
  for (int i = 0; i < 600; ++i) {
    const std::string name = "a-picture-with-a-long-name-" + std::to_string(1000 + i) + ".bmp";
    dir.Write("pics/" + name, Bytes{0});
    many.push_back(name);
  }
  std::sort(many.begin(), many.end());
  EXPECT_EQ(SearchAll(files, "PICS\\*.BMP", 0), many);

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
  files.KeepListingsFromTheSecondRead();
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

// The descriptors of this process that are notice queues.
int NoticeQueuesOpen() {
  int queues = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string() == "anon_inode:inotify") ++queues;
  }
  return queues;
}

// A queue costs the run milliseconds at its end: a few lookups of names that are not there yet
// read the directory each time, and only more of them set up the queue.
TEST(FileServicesTest, ANoticeQueueIsSetUpOnlyOnceReadingADirectoryHasCostAsMuch) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) dir.Write("pic" + std::to_string(i) + ".bmp", Bytes{0});
  const int before = NoticeQueuesOpen();
  FileServices files(dir.path());
  DosFile file;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(files.Open("MISSING" + std::to_string(i) + ".BMP", file), DosError::kFileNotFound);
  }
  EXPECT_EQ(NoticeQueuesOpen(), before);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(files.Open("MISSING" + std::to_string(i) + ".BMP", file), DosError::kFileNotFound);
  }
  EXPECT_EQ(NoticeQueuesOpen(), before + 1);
  dir.Write("missing7.bmp", Bytes{0});
  EXPECT_EQ(files.Open("MISSING7.BMP", file), DosError::kNone);
}

// At the end of a run the queue's last close is left to a process of its own: none is left open
// here and no child is left to wait for, and lookups after it read the directory afresh.
TEST(FileServicesTest, TheNoticeQueueIsLetGoInTheBackground) {
  TempDir dir;
  dir.Write("ant.bmp", Bytes{0});
  const int before = NoticeQueuesOpen();
  FileServices files(dir.path());
  files.KeepListingsFromTheSecondRead();
  DosFile file;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(files.Open("BEE.BMP", file), DosError::kFileNotFound);
  ASSERT_EQ(NoticeQueuesOpen(), before + 1);
  files.LetGoOfListingsInBackground();
  EXPECT_EQ(NoticeQueuesOpen(), before);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  dir.Write("bee.bmp", Bytes{0});
  EXPECT_EQ(files.Open("BEE.BMP", file), DosError::kNone);
}

// SearchFinds answers what a find first of the same name for any kind of entry finds, with the
// listing kept or read anew.
TEST(FileServicesTest, SearchFindsWhatAFindFirstOfTheNameFinds) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::create_directory(dir / "pics");
  dir.Write("pics/Ant.bmp", Bytes{0});
  dir.Write("top.bmp", Bytes{0});
  fs::create_symlink("nowhere.bmp", dir / "pics/dangling.bmp");
  FileServices kept(dir.path());
  kept.KeepListingsFromTheSecondRead();
  SearchRec rec;
  (void)kept.FindFirst("PICS\\*.*", kAnyEntry, rec);  // the listings of both are kept from here
  (void)kept.FindFirst("*.*", kAnyEntry, rec);
  for (const char* name : {"PICS\\ANT.BMP",
                           "pics/ant.bmp",
                           "PICS\\BEE.BMP",
                           "PICS",
                           "PICS\\",
                           "PICS\\.",
                           "PICS\\..",
                           ".",
                           "TOP.BMP",
                           "C:TOP.BMP",
                           "C:\\TOP.BMP",
                           "C:",
                           "\\TOP.BMP",
                           "NONE\\ANT.BMP",
                           "TOP.BMP\\ANT.BMP",
                           "PICS\\DANGLING.BMP",
                           "",
                           "PICS\\A*.BMP",
                           "PICS\\Z*",
                           "NONE\\*.BMP",
                           "?OP.BMP"}) {
    for (int round = 0; round < 2; ++round) {
      FileServices fresh(dir.path());
      FileServices& files = round == 0 ? kept : fresh;
      SCOPED_TRACE(std::string(name) + (round == 0 ? " (kept)" : " (read anew)"));
      const DosError searched = files.FindFirst(name, kAnyEntry, rec);
      bool exists = false;
      const DosError error = files.SearchFinds(name, exists);
      ASSERT_EQ(error, DosError::kNone);
      EXPECT_EQ(exists, searched == DosError::kNone);
    }
  }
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
  for (const Case& c :
       {Case{"*.*", "README", true}, Case{"*.*", ".", true}, Case{"*.BMP", "spider.bmp", true},
        Case{"*.BMP", "spider.bmpx", false}, Case{"S?IDER.*", "Spider.Bmp", true},
        Case{"?", "ab", false}, Case{"*", "", true}, Case{"A*B*C", "AxxBxxC", true},
        Case{"A*B*C", "AxxBxx", false},
        Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", true},
        Case{"*Z*", "zebra", true}, Case{"?EBRA", "zebra", true}}) {
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST(FaultInjectionTest, TheChosenOperationFailsAndShortWritesWritePart) {
  TempDir dir;
  FileServices files(dir.path());
  TestSeams seams;
  seams.InjectFault(2, DosError::kDiskWriteError, /*short_write=*/true);
  files.Install(&seams);
  DosFile file;
  ASSERT_EQ(files.Create("X.BIN", file), DosError::kNone);
  EXPECT_EQ(file.Write(Bytes(10, 1)), DosError::kDiskWriteError);
  EXPECT_EQ(file.Write(Bytes(4, 2)), DosError::kNone);
  EXPECT_EQ(file.Close(), DosError::kNone);
  EXPECT_EQ(dir.Read("X.BIN"), (Bytes{1, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(files.operations_done(), 4u);

  seams.InjectFault(5, DosError::kAccessDenied);
  EXPECT_EQ(files.Open("X.BIN", file), DosError::kAccessDenied);
  EXPECT_EQ(files.Open("X.BIN", file), DosError::kNone);
}

// An interrupt is an answer like any other: every operation from then on, and nothing is thrown.
TEST(FaultInjectionTest, AnInterruptFailsEveryOperationFromThenOn) {
  TempDir dir;
  FileServices files(dir.path());
  volatile std::sig_atomic_t flag = 0;
  files.WatchInterrupt(&flag);
  DosFile file;
  ASSERT_EQ(files.Create("X.BIN", file), DosError::kNone);
  flag = 1;
  EXPECT_EQ(file.Write(Bytes{1}), DosError::kInterrupted);
  EXPECT_EQ(files.Remove("X.BIN"), DosError::kInterrupted);
  EXPECT_EQ(dir.Read("X.BIN"), Bytes{});

  // An injected one, the same, until the stop path lets go of the watch.
  TestSeams seams;
  files.WatchInterrupt(nullptr);
  seams.InjectFault(files.operations_done() + 1, DosError::kInterrupted);
  files.Install(&seams);
  EXPECT_EQ(file.Write(Bytes{2}), DosError::kInterrupted);
  EXPECT_EQ(file.Write(Bytes{3}), DosError::kInterrupted);
  files.WatchInterrupt(nullptr);
  EXPECT_EQ(file.Write(Bytes{4}), DosError::kNone);
  EXPECT_EQ(dir.Read("X.BIN"), Bytes{4});
}

// What is written is on the output handle at once, whole lines and parts of one alike, so that
// nothing printed before a long step or a stop waits for the end of the run.
TEST(ConsoleTest, EachWriteReachesTheOutputHandleAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  auto waiting = [&] {
    std::string got;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  };
  {
    Console console("torvex", fds[1]);
    console.Write("Replacing SPIDER");
    EXPECT_EQ(waiting(), "Replacing SPIDER");
    console.WriteLine(" (Compressed Length = 2; Real Length = 4)");
    EXPECT_EQ(waiting(), " (Compressed Length = 2; Real Length = 4)\n");
    console.WriteLine();
    EXPECT_EQ(waiting(), "\n");
  }
  EXPECT_EQ(waiting(), "");
  ::close(fds[0]);
  ::close(fds[1]);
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

// What reaches the other end of `fd` after the console wrote `name` as a name, then a line end
// and a bell of its own, and went away.
std::string WrittenThrough(int write_fd, int read_fd, std::string_view name) {
  {
    Console console("torvex", write_fd, write_fd);
    console.Write(console.Shown(name));
    console.Write("\n\a");
  }
  ::close(write_fd);
  std::string got;
  char buffer[256];
  ssize_t n = 0;
  // A pty's reading side reports EIO once the other side is closed and drained.
  while ((n = ::read(read_fd, buffer, sizeof buffer)) > 0) got.append(buffer, n);
  ::close(read_fd);
  return got;
}

// On a terminal the control bytes of a name are shown in caret notation, so a name cannot clear
// the screen or retitle the window; the program's own line end and bell stay as they are. Into a
// pipe every byte goes out as it is.
TEST(ConsoleTest, NamesAreEscapedOnATerminalAndExactIntoAPipe) {
  struct Case {
    std::string name;
    std::string on_terminal;
  };
  const Case cases[] = {{"\x1b[2J", "^[[2J"},
                        {"\x1b]0;OWNED\a", "^[]0;OWNED^G"},
                        {std::string("A\0B\x7f", 4), "A^@B^?"},
                        {"\n\r\t\x1f", "^J^M^I^_"},
                        {"CAF\xc3\xa9 ~^", "CAF\xc3\xa9 ~^"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_terminal);
    int master = -1;
    int slave = -1;
    struct termios raw {};
    ::cfmakeraw(&raw);
    ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    EXPECT_EQ(WrittenThrough(slave, master, c.name), c.on_terminal + "\n\a");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(WrittenThrough(fds[1], fds[0], c.name), c.name + "\n\a");
  }
}

TEST(ConsoleTest, ReportsGoToTheirOwnOutputAsOneLine) {
  std::string out;
  std::string errors;
  Console console(&out, &errors);
  console.Write("Adding X");
  console.Report("pics/x.bmp", "not added");
  EXPECT_EQ(out, "Adding X");
  EXPECT_EQ(errors, "torvex: pics/x.bmp: not added\n");
}

// A report on a terminal shows the name escaped too, after what standard output held, which goes
// out first and as it is (a pipe here).
TEST(ConsoleTest, AReportOnATerminalEscapesTheNameAndComesAfterStandardOutput) {
  int master = -1;
  int slave = -1;
  struct termios raw {};
  ::cfmakeraw(&raw);
  ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Console console("torvex", fds[1], slave);
    console.Write("Adding \x1b[2J");
    console.Report("\x1b[2J.bmp", "not added");
    // Standard output was handed over before the report was written.
    char buffer[64];
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
              "Adding \x1b[2J");
  }
  ::close(fds[1]);
  ::close(fds[0]);
  ::close(slave);
  std::string shown;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, n);
  ::close(master);
  EXPECT_EQ(shown, "torvex: ^[[2J.bmp: not added\n");
}

}  // namespace
}  // namespace torvex::dos
