// The built program against the ways a run ends that it never sees (SIGKILL at any moment, a
// closed terminal, Ctrl-\), and against other runs on the same library at the same time: no
// picture a run reported stored is lost, and every removal a run reported stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

// The built program, started in `dir`; standard output and error go to files there.
class Process {
 public:
  Process(const TempDir& dir, std::vector<std::string> arguments, std::string tag)
      : out_(dir / ("out-" + tag)), err_(dir / ("err-" + tag)) {
    const char* binary = std::getenv("TORVEX_BIN");
    if (binary == nullptr) {
      ADD_FAILURE() << "TORVEX_BIN is not set";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      if (!std::freopen(out_.c_str(), "w", stdout) || !std::freopen(err_.c_str(), "w", stderr)) {
        ::_exit(127);
      }
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      std::vector<char*> argv{const_cast<char*>(binary)};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(binary, argv.data());
      ::_exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Signal(int signal_number) const { ::kill(pid_, signal_number); }
  // The exit code, or 128 + the signal that ended the run.
  int Wait() {
    if (!ended_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      ended_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return code_;
  }
  std::string Out() const { return Text(out_); }
  std::string Err() const { return Text(err_); }

 private:
  static std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int code_ = -1;
};

std::string Name(char prefix, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%04d", prefix, i);
  return name;
}

std::map<std::string, Bytes> LargeLibraryPictures(int count, std::size_t size) {
  std::map<std::string, Bytes> pictures;
  for (int i = 1; i <= count; ++i) pictures[Name('P', i)] = test::PatternBytes(i, size);
  return pictures;
}

Bytes LibraryOf(const std::map<std::string, Bytes>& pictures) {
  std::vector<test::StoredPicture> stored;
  for (const auto& [name, bytes] : pictures) {
    stored.push_back({.name = name,
                      .stored = bytes,
                      .rlen = static_cast<std::uint16_t>(bytes.size()),
                      .compressed = 0,
                      .width = 250,
                      .height = static_cast<std::uint16_t>(bytes.size() / 250)});
  }
  return test::LibraryBytes(stored);
}

const std::vector<test::Rgb> kColours = {{0, 0, 0}, {250, 250, 250}, {200, 10, 10}};

Bytes PictureFile(int seed) {
  test::IndexedImage image{.width = 20, .height = 10, .indices = {}, .colors = kColours};
  for (int i = 0; i < image.width * image.height; ++i) {
    image.indices.push_back(static_cast<std::uint8_t>((i / (seed % 7 + 1) + seed) % 3));
  }
  return test::WriteBmp(image, test::BmpKind::kIndexed8);
}

// What a later run finds: the stored bytes of every picture of BMPUSER.RES, after LIST has
// loaded (and, where a stopped run left something, repaired) it.
std::map<std::string, Bytes> Found(const TempDir& dir) {
  const test::RunResult list = test::RunTorvexBinary(dir, "LIST 2>/dev/null");
  EXPECT_EQ(list.exit_code, 0) << list.out;
  EXPECT_EQ(list.out.find("Uable to load"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("Bad characters"), std::string::npos) << list.out;
  return test::StoredPictures(dir.Read("BMPUSER.RES"));
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every picture of `expected` is in `found` with its bytes, but those named in `may_go`, which
// may be missing, and those in `may_change`, which may hold other bytes.
void ExpectKept(const std::map<std::string, Bytes>& expected,
                const std::map<std::string, Bytes>& found,
                const std::vector<std::string>& may_go = {},
                const std::vector<std::string>& may_change = {}) {
  int lost = 0;
  for (const auto& [name, bytes] : expected) {
    auto it = found.find(name);
    if (it != found.end() && (it->second == bytes || Listed(may_change, name))) continue;
    if (it == found.end() && Listed(may_go, name)) continue;
    ++lost;
    ADD_FAILURE() << (it == found.end() ? "lost " : "damaged ") << name;
  }
  EXPECT_EQ(lost, 0);
}

// The duration of an uncut run, as a scale for where the signals land.
std::chrono::microseconds TimeOf(const std::function<void(const TempDir&)>& setup,
                                 const std::vector<std::string>& arguments) {
  TempDir dir;
  setup(dir);
  const auto start = std::chrono::steady_clock::now();
  Process run(dir, arguments, "timing");
  EXPECT_EQ(run.Wait(), 0) << run.Out() << run.Err();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// A run is ended by `signal_number` at moments spread over its length; each time, LIST, ADD and
// DEL runs follow, and every picture but those the cut run was removing is still there.
void StopAtManyMoments(int signal_number, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& may_go,
                       const std::vector<std::string>& may_change = {}) {
  const std::map<std::string, Bytes> pictures = LargeLibraryPictures(300, 60000);
  const Bytes library = LibraryOf(pictures);
  const auto setup = [&](const TempDir& dir) {
    dir.Write("BMPUSER.RES", library);
    dir.Write("QARVGA.PAL", test::PaletteFile(kColours));
    dir.Write("P0002.BMP", PictureFile(2));
    dir.Write("NEW.BMP", PictureFile(9));
  };
  const std::chrono::microseconds length = TimeOf(setup, arguments);
  constexpr int kMoments = 12;
  for (int moment = 0; moment <= kMoments; ++moment) {
    TempDir dir;
    setup(dir);
    Process run(dir, arguments, "cut");
    std::this_thread::sleep_for(length * moment / kMoments);
    run.Signal(signal_number);
    run.Wait();
    SCOPED_TRACE("signal " + std::to_string(signal_number) + " at " + std::to_string(moment) + "/" +
                 std::to_string(kMoments) + " of the run\n" + run.Out() + run.Err());
    ExpectKept(pictures, Found(dir), may_go, may_change);
    // That first run after the stop has cleared away what the stopped one left.
    for (const std::string& name : dir.List()) {
      EXPECT_EQ(name.find(".torvex-"), std::string::npos) << "left behind: " << name;
    }
    // Ordinary use afterwards loses nothing either.
    EXPECT_EQ(test::RunTorvexBinary(dir, "ADD NEW.BMP 2>/dev/null").exit_code, 0);
    EXPECT_EQ(test::RunTorvexBinary(dir, "DEL NEW 2>/dev/null").exit_code, 0);
    ExpectKept(pictures, Found(dir), may_go, may_change);
  }
}

TEST(HardStopTest, SigkillDuringADeleteLosesNoOtherPicture) {
  StopAtManyMoments(SIGKILL, {"DEL", "P0002"}, {"P0002"});
}

TEST(HardStopTest, SigkillDuringAReplacementKeepsTheOldOrTheNewPicture) {
  // The replaced picture is there, with its old bytes or its new ones.
  StopAtManyMoments(SIGKILL, {"ADD", "P0002.BMP"}, {}, {"P0002"});
}

TEST(HardStopTest, HangupAndQuitDuringADeleteLoseNoOtherPicture) {
  for (int signal_number : {SIGHUP, SIGQUIT}) {
    StopAtManyMoments(signal_number, {"DEL", "P0002"}, {"P0002"});
  }
}

// Two groups of pictures added by two runs at once all arrive.
TEST(TwoRunsTest, TwoAddsAtOnceKeepEveryPictureTheyReported) {
  for (int trial = 0; trial < 3; ++trial) {
    TempDir dir;
    dir.Write("QARVGA.PAL", test::PaletteFile(kColours));
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    for (int i = 1; i <= 40; ++i) {
      dir.Write("a/" + Name('A', i) + ".BMP", PictureFile(i));
      dir.Write("b/" + Name('B', i) + ".BMP", PictureFile(100 + i));
    }
    Process a(dir, {"ADD", "a/*.BMP"}, "a");
    Process b(dir, {"ADD", "b/*.BMP"}, "b");
    EXPECT_EQ(a.Wait(), 0) << a.Err();
    EXPECT_EQ(b.Wait(), 0) << b.Err();
    const std::map<std::string, Bytes> found = Found(dir);
    for (char group : {'A', 'B'}) {
      const std::string out = group == 'A' ? a.Out() : b.Out();
      for (int i = 1; i <= 40; ++i) {
        const std::string name = Name(group, i);
        EXPECT_NE(out.find("Adding " + name + " (Compressed"), std::string::npos) << out;
        EXPECT_EQ(found.count(name), 1u) << "lost " << name;
      }
    }
  }
}

// Two removals at once, and an ADD beside a removal: each removal reported stays done, each
// picture reported stored is there, and the rest is untouched.
TEST(TwoRunsTest, RemovalsBesideOtherChangesKeepWhatEachReported) {
  const std::map<std::string, Bytes> pictures = LargeLibraryPictures(120, 30000);
  for (int trial = 0; trial < 4; ++trial) {
    TempDir dir;
    dir.Write("BMPUSER.RES", LibraryOf(pictures));
    dir.Write("QARVGA.PAL", test::PaletteFile(kColours));
    dir.Write("NEW.BMP", PictureFile(3));
    Process first(dir, {"DEL", "P0005"}, "first");
    std::this_thread::sleep_for(std::chrono::microseconds(500 * trial));
    Process second(dir, {"DEL", "P0050"}, "second");
    Process add(dir, {"ADD", "NEW.BMP"}, "add");
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    EXPECT_EQ(second.Wait(), 0) << second.Err();
    EXPECT_EQ(add.Wait(), 0) << add.Err();
    EXPECT_EQ(first.Out(), test::BannerText() + "P0005 deleted.\n");
    EXPECT_EQ(second.Out(), test::BannerText() + "P0050 deleted.\n");
    EXPECT_NE(add.Out().find("Adding NEW (Compressed"), std::string::npos) << add.Out();
    const std::map<std::string, Bytes> found = Found(dir);
    EXPECT_EQ(found.count("P0005"), 0u);
    EXPECT_EQ(found.count("P0050"), 0u);
    EXPECT_EQ(found.count("NEW"), 1u);
    ExpectKept(pictures, found, {"P0005", "P0050"});
    EXPECT_TRUE(dir.Exists("BMPLIB.bak"));
  }
}

// Viewers (a slide show written as PNG pages, SHOW runs) beside runs that change the library:
// their write-back at the end never undoes another run's change.
TEST(TwoRunsTest, ViewersBesideChangesUndoNothing) {
  const std::map<std::string, Bytes> pictures = LargeLibraryPictures(120, 30000);
  TempDir dir;
  dir.Write("BMPUSER.RES", LibraryOf(pictures));
  dir.Write("QARVGA.PAL", test::PaletteFile(kColours));
  for (int i = 1; i <= 10; ++i) dir.Write(Name('N', i) + ".BMP", PictureFile(i));
  Process slideshow(dir, {"SLIDESHOW"}, "slideshow");
  std::vector<std::unique_ptr<Process>> shows;
  Process del(dir, {"DEL", "P0007"}, "del");
  for (int i = 0; i < 4; ++i) {
    shows.push_back(std::make_unique<Process>(
        dir, std::vector<std::string>{"SHOW", Name('P', 9 + i)}, "show" + std::to_string(i)));
  }
  Process add(dir, {"ADD", "N*.BMP"}, "add");
  EXPECT_EQ(del.Wait(), 0) << del.Err();
  EXPECT_EQ(add.Wait(), 0) << add.Err();
  EXPECT_EQ(slideshow.Wait(), 0) << slideshow.Err();
  for (auto& show : shows) EXPECT_EQ(show->Wait(), 0) << show->Err();
  EXPECT_EQ(del.Out(), test::BannerText() + "P0007 deleted.\n");
  const std::map<std::string, Bytes> found = Found(dir);
  EXPECT_EQ(found.count("P0007"), 0u);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(found.count(Name('N', i)), 1u) << Name('N', i);
  ExpectKept(pictures, found, {"P0007"});
}

}  // namespace
}  // namespace torvex
