// Ctrl-C ends a run that waits for another run to let go of the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

extern char** environ;

namespace torvex {
namespace {

using test::TempDir;

// The run-time error code of a run stopped by an interrupt.
constexpr int kExitInterrupted = 255;

std::string Text(const test::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(LockWait, EndsAtCtrlC) {
  const char* binary = std::getenv("TORVEX_BIN");
  ASSERT_NE(binary, nullptr) << "TORVEX_BIN is not set";
  TempDir dir;
  dir.Write("BMPUSER.RES", test::LibraryBytes({{.name = "ANT",
                                                .stored = test::Packed(test::Bytes(20, 3)),
                                                .rlen = 20,
                                                .width = 20,
                                                .height = 1}}));
  // Another run holds the library.
  const int held = ::open((dir / "BMPUSER.RES").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addclose(&actions, held);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  std::string list = "LIST";
  char* argv[] = {const_cast<char*>(binary), list.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, binary, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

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
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && before_deadline()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the waiting run did not end at Ctrl-C";
  }
  ::close(held);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted);
}

}  // namespace
}  // namespace torvex
