// Ctrl-C, SIGTERM, a closed terminal, Ctrl-\ and a reader that went away, sent to the built
// program while DEL compacts a large library or while a read is blocked: the run stops through
// the ordinary stop path, the removal is undone and no picture is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace torvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

std::string PictureName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "P%04d", i);
  return name;
}

Bytes LargeLibrary(int pictures, std::size_t size) {
  std::vector<test::StoredPicture> stored;
  stored.reserve(static_cast<std::size_t>(pictures));
  for (int i = 1; i <= pictures; ++i) {
    stored.push_back({.name = PictureName(i),
                      .stored = test::PatternBytes(i, size),
                      .rlen = static_cast<std::uint16_t>(size),
                      .width = 250,
                      .height = static_cast<std::uint16_t>(size / 250)});
  }
  return test::LibraryBytes(stored);
}

// The built program, started in a directory with its standard output on a pipe.
class RunningTorvex {
 public:
  RunningTorvex(const TempDir& dir, const std::vector<std::string>& arguments) {
    const char* binary = std::getenv("TORVEX_BIN");
    if (binary == nullptr) {
      ADD_FAILURE() << "TORVEX_BIN is not set";
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      // No window: nothing here is shown.
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(binary));
      for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(binary, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_fd_ = fds[0];
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
  }
  ~RunningTorvex() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // True once the program has ended (without waiting for it).
  bool Ended() {
    if (exited_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) Finish(status);
    return exited_;
  }
  void Signal(int signal_number) { ::kill(pid_, signal_number); }
  // Waits for the end; the exit code, or -1 when the program did not exit by itself.
  int Wait() {
    if (!exited_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      Finish(status);
    }
    return exit_code_;
  }
  std::string Output() {
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out_fd_, buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  void Finish(int status) {
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
};

// True while the removal is copying: the backup is there and the new library has taken bytes
// beyond its index.
// The compaction builds the new library beside the old one before it takes the library's name.
bool CompactionRunning(const TempDir& dir) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(dir / ".BMPUSER.RES.torvex-new", ec);
  return !ec && size > library::kIndexSize;
}

enum class Landing { kFinishedFirst, kAfterCompaction, kDuringCompaction };

// One DEL of an early picture of a library of `pictures` pictures of `size` bytes, with the
// signal sent as soon as the compaction is seen running; checks every outcome of an interrupted
// run and says where the signal landed.
Landing InterruptOnce(int signal_number, int pictures, std::size_t size) {
  TempDir dir;
  dir.Write("BMPUSER.RES", LargeLibrary(pictures, size));
  RunningTorvex torvex(dir, {"DEL", PictureName(2)});
  if (!torvex.started()) return Landing::kFinishedFirst;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool sent = false;
  while (!torvex.Ended() && std::chrono::steady_clock::now() < give_up) {
    if (CompactionRunning(dir)) {
      torvex.Signal(signal_number);
      sent = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  if (!sent && !torvex.Ended()) {
    ADD_FAILURE() << "the compaction was never seen running";
    return Landing::kFinishedFirst;
  }
  const std::string out = torvex.Output();
  const int exit_code = torvex.Wait();
  if (exit_code == 0) {
    // The removal was done before the signal arrived.
    EXPECT_EQ(out, test::BannerText() + PictureName(2) + " deleted.\n");
    return Landing::kFinishedFirst;
  }
  EXPECT_EQ(exit_code, 255) << out;
  EXPECT_EQ(out, test::BannerText() + "Run-time error 255: interrupted by the user.\n");

  // Every picture, the one being deleted included, is in the library file or in the backup,
  // with its bytes.
  const auto in_library = test::StoredPictures(dir.Read("BMPUSER.RES"));
  const auto in_backup = test::StoredPictures(dir.Read("BMPLIB.bak"));
  int lost = 0;
  for (int i = 1; i <= pictures; ++i) {
    const Bytes bytes = test::PatternBytes(i, size);
    auto kept = [&](const std::map<std::string, Bytes>& found) {
      auto it = found.find(PictureName(i));
      return it != found.end() && it->second == bytes;
    };
    if (!kept(in_library) && !kept(in_backup)) ++lost;
  }
  EXPECT_EQ(lost, 0) << "pictures lost";
  // The stop cleared away what the removal had begun beside the library, the interrupt that
  // brought it being taken already.
  for (const std::string& name : dir.List()) {
    EXPECT_EQ(name.find(".torvex-"), std::string::npos) << "left behind: " << name;
  }

  // The index was written back at the stop: the library file holds the pictures it names, back
  // to back, and nothing else; and it loads.
  if (dir.Exists("BMPUSER.RES")) {
    std::size_t named = library::kIndexSize;
    for (const auto& [name, bytes] : in_library) named += bytes.size();
    EXPECT_EQ(fs::file_size(dir / "BMPUSER.RES"), named);
    const test::RunResult list = test::RunTorvexBinary(dir, "LIST");
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out.find("Uable to load index"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("Bad characters detected"), std::string::npos) << list.out;
    char totals[32];
    std::snprintf(totals, sizeof totals, "\n%8zu           ", in_library.size());
    EXPECT_NE(list.out.find(totals), std::string::npos) << list.out;
  }
  // A removal that was done leaves the library with all but the deleted picture; one that the
  // signal cut short is undone, and the library holds every picture as before.
  const bool removed =
      static_cast<int>(in_library.size()) == pictures - 1 && in_library.count(PictureName(2)) == 0;
  if (removed) return Landing::kAfterCompaction;
  EXPECT_EQ(static_cast<int>(in_library.size()), pictures) << "the removal was not undone";
  return Landing::kDuringCompaction;
}

// Tries libraries of growing size until the signal lands while pictures are still being copied.
void InterruptCompaction(int signal_number) {
  struct Attempt {
    int pictures;
    std::size_t size;
  };
  const Attempt attempts[] = {
      {300, 60000}, {300, 60000}, {600, 64000}, {1000, 65000}, {1000, 65000}};
  for (const Attempt& attempt : attempts) {
    const Landing landing = InterruptOnce(signal_number, attempt.pictures, attempt.size);
    if (::testing::Test::HasFailure()) return;
    if (landing == Landing::kDuringCompaction) return;
  }
  ADD_FAILURE() << "the signal never arrived while the compaction was copying";
}

TEST(InterruptTest, CtrlCDuringACompactionLosesNoPicture) { InterruptCompaction(SIGINT); }

TEST(InterruptTest, SigtermDuringACompactionLosesNoPicture) { InterruptCompaction(SIGTERM); }

// A closed terminal, Ctrl-\ and a closed pipe end the run as SIGTERM does, not on the spot.
TEST(InterruptTest, HangupQuitAndPipeDuringACompactionLoseNoPicture) {
  for (int signal_number : {SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(::strsignal(signal_number));
    InterruptCompaction(signal_number);
    if (::testing::Test::HasFailure()) return;
  }
}

// True once the process sleeps in read(), which it only does on a FIFO nobody writes to.
bool BlockedInRead(pid_t pid) {
  std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return static_cast<bool>(syscall_file >> number) && number == SYS_read;
}

// ADD reads the palette first; a QARVGA.PAL that is a FIFO with no writer blocks that read until
// a signal ends it, and the run then stops as interrupted, with the library as it was.
TEST(InterruptTest, EveryStopSignalEndsABlockedRead) {
  const Bytes library = test::LibraryBytes({{.name = "ANT", .stored = {0x81, 7}, .rlen = 1}});
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(::strsignal(signal_number));
    TempDir dir;
    dir.Write("BMPUSER.RES", library);
    dir.WriteText("NEW.BMP", "not read");
    ASSERT_EQ(::mkfifo((dir / "QARVGA.PAL").c_str(), 0644), 0);
    RunningTorvex torvex(dir, {"ADD", "NEW.BMP"});
    ASSERT_TRUE(torvex.started());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t pid = torvex.pid();
    while (!torvex.Ended() && !BlockedInRead(pid) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(torvex.Ended()) << torvex.Output();
    ASSERT_TRUE(BlockedInRead(pid)) << "the palette read was never seen waiting";
    torvex.Signal(signal_number);
    // A read that the signal does not end keeps the program waiting for good.
    while (!torvex.Ended() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(torvex.Ended()) << "the blocked read did not end";
    EXPECT_EQ(torvex.Wait(), 255);
    EXPECT_EQ(torvex.Output(),
              test::BannerText() + "Run-time error 255: interrupted by the user.\n");
    EXPECT_EQ(test::StoredPictures(dir.Read("BMPUSER.RES")), test::StoredPictures(library));
  }
}

// `torvex LIST | head -1`: the reader has gone before the output is written. The run stops as an
// interrupted one (with the index written back as at any stop), instead of being killed by
// SIGPIPE or reporting a disk write error.
TEST(InterruptTest, AClosedStandardOutputStopsTheRunTheOrdinaryWay) {
  // Unsorted, so that the write-back at the end of the run shows in the file.
  const Bytes library = test::LibraryBytes({{.name = "ZED", .stored = {0x81, 7}, .rlen = 1},
                                            {.name = "ANT", .stored = {0x82, 8}, .rlen = 2}});
  TempDir listed;
  listed.Write("BMPUSER.RES", library);
  ASSERT_EQ(test::RunTorvexBinary(listed, "LIST").exit_code, 0);
  ASSERT_NE(listed.Read("BMPUSER.RES"), library);

  TempDir dir;
  dir.Write("BMPUSER.RES", library);
  const char* binary = std::getenv("TORVEX_BIN");
  ASSERT_NE(binary, nullptr);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::execl(binary, binary, "LIST", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 255);
  // The banner is the first write, so the stop may come before the library is opened; either it
  // is untouched, or it was written back as the end of a run writes it.
  const Bytes after = dir.Read("BMPUSER.RES");
  EXPECT_TRUE(after == library || after == listed.Read("BMPUSER.RES"));
}

}  // namespace
}  // namespace torvex
