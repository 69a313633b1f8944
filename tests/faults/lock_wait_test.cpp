// A run that waits for another run to let go of the library says so once, however often it waits,
// and Ctrl-C ends the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace torvex {
namespace {

using test::TempDir;

// The run-time error code of a run stopped by an interrupt.
constexpr int kExitInterrupted = 255;

std::string Text(const test::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The built program started in `dir` over `words`, standard output and error in "out" and "err"
// there; -1 when it cannot be started.
pid_t Start(const TempDir& dir, std::vector<std::string> words) {
  const char* binary = std::getenv("TORVEX_BIN");
  if (binary == nullptr) {
    ADD_FAILURE() << "TORVEX_BIN is not set";
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  std::vector<char*> argv{const_cast<char*>(binary)};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, binary, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

test::Bytes Library(const std::vector<std::string>& names) {
  std::vector<test::StoredPicture> pictures;
  for (const std::string& name : names) {
    pictures.push_back(test::UnpackedPicture(name, test::PatternBytes(name[0], 20)));
  }
  return test::LibraryBytes(pictures);
}

// Whether process `pid` has directory `dir` open: a run keeps it open while it waits for the
// directory's lock.
bool HasOpen(pid_t pid, const std::filesystem::path& dir) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == dir) return true;
  }
  return false;
}

// The exit status of `pid` once it ends before `deadline`; killed, and a failure, otherwise.
int WaitFor(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the run did not end";
  }
  return status;
}

TEST(LockWait, EndsAtCtrlC) {
  TempDir dir;
  dir.Write("BMPUSER.RES", Library({"ANT"}));
  // Another run holds the library.
  const int held = ::open((dir / "BMPUSER.RES").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const pid_t pid = Start(dir, {"LIST"});
  ASSERT_GT(pid, 0);

  // Bounded: a run that neither waits nor ends within this is stopped, and fails the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto before_deadline = [&] { return std::chrono::steady_clock::now() < deadline; };
  bool waiting = false;
  while (!waiting && before_deadline()) {
    waiting = Text(dir.Read("err")).find("waiting for another run") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(waiting) << Text(dir.Read("err"));
  ::kill(pid, SIGINT);
  const int status = WaitFor(pid, deadline);
  ::close(held);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted);
}

// The run waits for the library, then, with it, for the directory's lock that the replacement of
// the backup takes: one line for both.
TEST(LockWait, IsSaidOnceARun) {
  TempDir dir;
  dir.Write("BMPUSER.RES", Library({"ANT", "BEE"}));
  const std::filesystem::path directory = std::filesystem::canonical(dir.path());
  const int held = ::open((dir / "BMPUSER.RES").c_str(), O_RDWR | O_CLOEXEC);
  const int held_directory = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_GE(held_directory, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(::flock(held_directory, LOCK_EX), 0);
  const pid_t pid = Start(dir, {"DEL", "ANT"});
  ASSERT_GT(pid, 0);

  // Bounded: a run that never comes to wait fails the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto said = [&] { return Text(dir.Read("err")).find("waiting for another run"); };
  while (said() == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(said(), std::string::npos) << Text(dir.Read("err"));
  ::close(held);
  // Its copy made, the run comes to the directory's lock, and keeps trying for a while.
  while (!(dir.Exists(".BMPUSER.RES.torvex-new") && HasOpen(pid, directory)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(HasOpen(pid, directory)) << "the run did not come to the directory's lock";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::close(held_directory);

  const int status = WaitFor(pid, deadline);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(Text(dir.Read("out")).find("ANT deleted."), std::string::npos) << Text(dir.Read("out"));
  const std::string err = Text(dir.Read("err"));
  EXPECT_EQ(err, "torvex: BMPUSER.RES: waiting for another run of the program to finish with it\n");
}

}  // namespace
}  // namespace torvex
