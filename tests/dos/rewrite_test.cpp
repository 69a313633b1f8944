// The file operations that a library's rewrite is made of: the copy of the kept pictures, the
// room set aside for it, and the freeing of the backup it replaces.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/file_services.h"
#include "tests/support/temp_dir.h"

namespace torvex::dos {
namespace {

using test::Bytes;
using test::TempDir;

// Bytes that differ from one position to the next, so that a copy from the wrong place shows.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed;
  for (std::uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

TEST(RewriteTest, AppendFromCopiesEveryByteWhereverSourceAndCopyLieWithinAPage) {
  constexpr std::size_t kSource = (9u << 20) + 4321;  // more than two of the copy's windows
  const Bytes source = Pattern(kSource, 7);
  const struct {
    const char* what;
    std::size_t lead;  // bytes the copy holds before the appended ones
    std::size_t offset;
    std::size_t length;
  } cases[] = {
      {"both at the start of a page", 4096, 8192, 5u << 20},
      {"at the same place within a page", 24600, 24600 + 4096 * 3, 1u << 20},
      {"at different places within a page", 24600, 52519, kSource - 52519},
      {"past several windows, to the end", 0, 1, kSource - 1},
      {"a few bytes", 7, 4095, 3},
  };
  // Recorded or not, and through the buffer that stands in where neither the kernel's copy nor a
  // mapping can be had.
  enum class Seams { kNone, kRecorded, kBuffered };
  for (const auto& c : cases) {
    for (bool durable : {false, true}) {
      for (Seams kind : {Seams::kNone, Seams::kRecorded, Seams::kBuffered}) {
        SCOPED_TRACE(std::string(c.what) + (durable ? ", durable" : "") +
                     (kind == Seams::kRecorded   ? ", recorded"
                      : kind == Seams::kBuffered ? ", buffered"
                                                 : ""));
        TempDir dir;
        dir.Write("FROM", source);
        FileServices files(dir.path());
        files.SetDurable(durable);
        std::vector<DiskChange> changes;
        TestSeams seams;
        if (kind == Seams::kRecorded) seams.RecordChanges(&changes);
        if (kind == Seams::kBuffered) seams.RefuseFastCopies();
        if (kind != Seams::kNone) files.Install(&seams);
        DosFile from;
        DosFile copy;
        ASSERT_EQ(files.Open("FROM", from), DosError::kNone);
        ASSERT_EQ(files.CreateExclusive("COPY", copy), DosError::kNone);
        const Bytes lead(c.lead, 0xA5);
        ASSERT_EQ(copy.Write(lead), DosError::kNone);
        ASSERT_EQ(copy.AppendFrom(from, static_cast<std::int64_t>(c.offset),
                                  static_cast<std::int64_t>(c.length)),
                  DosError::kNone);
        ASSERT_EQ(copy.Close(), DosError::kNone);
        Bytes expected = lead;
        expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(c.offset),
                        source.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length));
        EXPECT_TRUE(dir.Read("COPY") == expected);
      }
    }
  }
}

TEST(RewriteTest, ACopyFromBeyondTheEndOfItsSourceIsAReadError) {
  const Bytes source = Pattern(100000, 3);
  // The kernel's copy and the mapped one (the copy starts at 0, so an offset off the page is
  // mapped), and the buffer that stands in for both, each running into the end of the source part
  // way through: far past it, and just past it, inside the page that holds its last bytes.
  const std::pair<std::int64_t, std::int64_t> spans[] = {
      {4096, 200000}, {5000, 200000}, {4096, 96000}, {5000, 95100}};
  for (bool buffered : {false, true}) {
    for (const auto& [offset, length] : spans) {
      SCOPED_TRACE(std::to_string(offset) + " + " + std::to_string(length) +
                   (buffered ? ", buffered" : ""));
      TempDir dir;
      dir.Write("FROM", source);
      FileServices files(dir.path());
      TestSeams seams;
      seams.RefuseFastCopies();
      if (buffered) files.Install(&seams);
      DosFile from;
      DosFile copy;
      ASSERT_EQ(files.Open("FROM", from), DosError::kNone);
      ASSERT_EQ(files.CreateExclusive("COPY", copy), DosError::kNone);
      EXPECT_EQ(copy.AppendFrom(from, offset, length), DosError::kDiskReadError);
    }
  }
}

TEST(RewriteTest, ReservedRoomChangesNeitherSizeNorBytesAndIsRecorded) {
  TempDir dir;
  FileServices files(dir.path());
  std::vector<DiskChange> changes;
  TestSeams seams;
  seams.RecordChanges(&changes);
  files.Install(&seams);
  DosFile file;
  ASSERT_EQ(files.CreateExclusive("NEW", file), DosError::kNone);
  const Bytes start = Pattern(1000, 5);
  ASSERT_EQ(file.Write(start), DosError::kNone);
  file.Reserve(std::int64_t{1} << 20);
  std::int64_t size = 0;
  ASSERT_EQ(file.Size(size), DosError::kNone);
  EXPECT_EQ(size, 1000);
  EXPECT_TRUE(dir.Read("NEW") == start);
  FileIdentity identity;
  ASSERT_EQ(file.Identify(identity), DosError::kNone);
  ASSERT_EQ(changes.size(), 3u);  // created, written, reserved
  EXPECT_EQ(changes[2].kind, DiskChange::Kind::kReserve);
  EXPECT_EQ(changes[2].inode, identity.inode);
  EXPECT_EQ(changes[2].offset, std::int64_t{1} << 20);
}

// Whether any process holds the file `identity` open under `path`, the name it had, as /proc
// shows the descriptors. The name tells it from a file that gets the inode number once it is free.
bool AnyProcessHolds(const FileIdentity& identity, const std::filesystem::path& path) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool held = false;
  while (dirent* process = ::readdir(proc)) {
    if (process->d_name[0] < '0' || process->d_name[0] > '9') continue;
    const std::string fds = std::string("/proc/") + process->d_name + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) continue;
    while (dirent* fd = ::readdir(dir)) {
      if (fd->d_name[0] == '.') continue;
      const std::string link = fds + "/" + fd->d_name;
      struct stat st {};
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(link, ec).string();
      if (!ec && target.starts_with(path.string()) && ::stat(link.c_str(), &st) == 0 &&
          st.st_dev == identity.device && st.st_ino == identity.inode) {
        held = true;
      }
    }
    ::closedir(dir);
  }
  ::closedir(proc);
  return held;
}

int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* fd = ::readdir(dir)) count += fd->d_name[0] != '.' ? 1 : 0;
  ::closedir(dir);
  return count;
}

TEST(RewriteTest, AFileKeptPastItsLastNameIsFreedWithoutAnythingLeftBehind) {
  const struct {
    const char* what;
    std::size_t size;
    bool second_name;
  } cases[] = {
      {"a large file, freed in the background", 8u << 20, false},
      {"a small file, closed at once", 1000, false},
      {"a file with another name, which nothing frees", 8u << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("OLD", Pattern(c.size, 11));
    dir.Write("NEW", Pattern(10, 13));
    if (c.second_name) std::filesystem::create_hard_link(dir / "OLD", dir / "OTHER");
    FileServices files(dir.path());
    FileIdentity old_file;
    bool exists = false;
    ASSERT_EQ(files.StatExact("OLD", old_file, exists), DosError::kNone);
    const int descriptors = OpenDescriptors();
    files.KeepPastLastName("OLD");
    ASSERT_EQ(files.Replace("NEW", "OLD"), DosError::kNone);
    const std::filesystem::path old_path = dir / "OLD";
    EXPECT_TRUE(AnyProcessHolds(old_file, old_path));
    files.FreeKeptInBackground();
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // No child is left to wait for.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The process that frees the file ends by itself, soon.
    bool held = true;
    for (int tries = 0; tries < 1000 && held; ++tries) {
      held = AnyProcessHolds(old_file, old_path);
      if (held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(held);
    if (c.second_name) {
      EXPECT_TRUE(dir.Read("OTHER") == Pattern(c.size, 11));
    }
  }
}

TEST(RewriteTest, OnlyARegularFileIsKept) {
  TempDir dir;
  std::filesystem::create_directory(dir / "SUB");
  std::filesystem::create_symlink("SUB", dir / "LINK");
  FileServices files(dir.path());
  const int descriptors = OpenDescriptors();
  for (const char* name : {"SUB", "LINK", "MISSING"}) {
    SCOPED_TRACE(name);
    files.KeepPastLastName(name);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

}  // namespace
}  // namespace torvex::dos
