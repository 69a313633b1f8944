// A run that has rebuilt the library goes on holding it: the rebuilt file is locked before it takes
// the library's name, so that another run waits for this one to end rather than change the file
// this run still writes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace torvex {
namespace {

using test::Bytes;
using test::TempDir;
using Clock = std::chrono::steady_clock;

std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The built program started in `dir` over `words`, standard output and error in files there named
// after `tag`. Killed, should the test end before it does.
class Process {
 public:
  Process(const TempDir& dir, std::vector<std::string> words, const std::string& tag)
      : dir_(dir), tag_(tag) {
    const char* binary = std::getenv("TORVEX_BIN");
    if (binary == nullptr) {
      ADD_FAILURE() << "TORVEX_BIN is not set";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / ("out-" + tag)).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / ("err-" + tag)).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, binary, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_GT(pid_, 0) << "cannot start " << binary;
  }
  ~Process() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Whether the run has ended, without waiting.
  bool Ended() {
    if (!ended_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  // The exit code once the run has ended before `deadline`; -1 when it had to be killed.
  int Wait(Clock::time_point deadline) {
    while (!Ended() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Ended()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  std::string Out() const { return Text(dir_.Read("out-" + tag_)); }
  std::string Err() const { return Text(dir_.Read("err-" + tag_)); }

 private:
  const TempDir& dir_;
  std::string tag_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

Bytes PictureFile() {
  test::IndexedImage image{.width = 4,
                           .height = 2,
                           .indices = {0, 1, 1, 0, 1, 0, 0, 1},
                           .colors = {{0, 0, 0}, {200, 10, 10}}};
  return test::WriteBmp(image, test::BmpKind::kIndexed8);
}

// The first run removes a picture and then waits, still holding the rebuilt library, for its ADD to
// read the game palette, which a pipe gives only when the test writes it. A second run's removal
// meanwhile has to wait for the first run's end.
TEST(CopyLock, ARunThatRebuiltTheLibraryKeepsItFromAnotherUntilItEnds) {
  TempDir dir;
  dir.Write("BMPUSER.RES",
            test::LibraryBytes({test::UnpackedPicture("ANT", test::PatternBytes(1, 30)),
                                test::UnpackedPicture("CAT", test::PatternBytes(2, 30)),
                                test::UnpackedPicture("DOG", test::PatternBytes(3, 30))}));
  dir.Write("NEW.BMP", PictureFile());
  const Bytes palette = test::PaletteFile({{0, 0, 0}, {200, 10, 10}});
  ASSERT_EQ(::mkfifo((dir / "QARVGA.PAL").c_str(), 0644), 0);
  // Bounded: a run that neither waits nor ends within this fails the test.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);

  Process first(dir, {"DEL", "CAT", "ADD", "NEW.BMP"}, "first");
  // The pipe opens for writing once the first run has opened it to read the palette: its DEL is
  // done by then.
  int pipe = -1;
  while ((pipe = ::open((dir / "QARVGA.PAL").c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
         errno == ENXIO && !first.Ended() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(pipe, 0) << "the first run did not come to read the palette\n" << first.Err();

  Process second(dir, {"DEL", "DOG"}, "second");
  while (!second.Ended() && second.Err().find("waiting for another run") == std::string::npos &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(second.Ended()) << "the second run did not wait for the first\n" << second.Out();
  ASSERT_EQ(::write(pipe, palette.data(), palette.size()), static_cast<ssize_t>(palette.size()));
  ::close(pipe);

  EXPECT_EQ(first.Wait(deadline), 0) << first.Err();
  EXPECT_EQ(second.Wait(deadline), 0) << second.Err();
  EXPECT_NE(first.Out().find("CAT deleted."), std::string::npos) << first.Out();
  EXPECT_NE(first.Out().find("Adding NEW"), std::string::npos) << first.Out();
  EXPECT_NE(second.Out().find("DOG deleted."), std::string::npos) << second.Out();
  std::vector<std::string> found;
  for (const auto& [name, bytes] : test::StoredPictures(dir.Read("BMPUSER.RES"))) {
    found.push_back(name);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"ANT", "NEW"}));
}

}  // namespace
}  // namespace torvex
