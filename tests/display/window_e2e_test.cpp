// The built program on an X display (a private Xvfb server): the screen is shown in a window,
// captured and compared with the frame it must show; a key or closing the window ends the wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/display/screen.h"
#include "tests/display/display_fixtures.h"
#include "tests/display/x_client.h"

namespace torvex::display {
namespace {

using test::TempDir;

// A process started here and ended here.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(); }

  // Starts `argv` in `dir` with DISPLAY set to `display` (unless empty); standard output to
  // `log`, standard error to `log` with ".err" added.
  bool Start(std::vector<std::string> argv, const std::filesystem::path& dir,
             const std::string& display, const std::filesystem::path& log, int keep_fd = -1) {
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      if (!display.empty()) {
        ::setenv("DISPLAY", display.c_str(), 1);
        // In a sanitizer build, the session bus client and the X libraries that SDL loads leave
        // blocks behind at exit that are none of ours; leaks of our own code are checked by every
        // other test.
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string with_leaks_off =
            (options != nullptr && *options != '\0' ? std::string(options) + ":" : "") +
            "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", with_leaks_off.c_str(), 1);
      }
      FILE* out = std::fopen(log.c_str(), "w");
      FILE* err = std::fopen((log.string() + ".err").c_str(), "w");
      if (out != nullptr) ::dup2(::fileno(out), 1);
      if (err != nullptr) ::dup2(::fileno(err), 2);
      for (int fd = 3; fd < 256; ++fd) {
        if (fd != keep_fd) ::close(fd);
      }
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return true;
  }

  // Waits up to `limit` for the exit; its status, or -1 when it is still running.
  int Wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void Signal(int signal_number) {
    if (pid_ > 0) ::kill(pid_, signal_number);
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (Wait(std::chrono::seconds(5)) < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// The private server's screen: an 800x600 mode fits it twice over, but not three times.
constexpr const char* kDesktop = "1700x1300x24";
constexpr int kFittingScale = 2;

// `image` scaled by `scale`, pixel for pixel, at (left, top) of a black canvas.
RgbImage Placed(const RgbImage& image, int scale, int width, int height, int left, int top) {
  RgbImage canvas{width, height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 0)};
  for (int y = 0; y < image.height * scale; ++y) {
    for (int x = 0; x < image.width * scale; ++x) {
      const std::size_t from = (static_cast<std::size_t>(y / scale) * image.width + x / scale) * 3;
      const std::size_t to = (static_cast<std::size_t>(y + top) * width + x + left) * 3;
      std::copy_n(image.rgb.begin() + static_cast<std::ptrdiff_t>(from), 3,
                  canvas.rgb.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return canvas;
}

// How long a test waits for what the program or the X server is to do next. On a loaded machine
// (a full suite in a sanitizer build) a step can take many seconds; a passing run waits only as
// long as the step takes.
constexpr auto kPatience = std::chrono::seconds(90);

// Asks `holds` again and again until it answers yes; false when it has not within kPatience.
template <typename Condition>
bool Eventually(Condition holds) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Waits until the window shows `expected` (at its size).
bool AwaitCapture(test::XClient& x, std::uint64_t window, const RgbImage& expected) {
  return Eventually([&] { return x.Capture(window, expected.width, expected.height) == expected; });
}

std::string ReadText(const TempDir& dir, std::string_view name) {
  const test::Bytes bytes = dir.Read(name);
  return std::string(bytes.begin(), bytes.end());
}

// A private X server in `dir`; its display name, or empty when it did not start.
std::string StartXvfb(const std::string& xvfb, const TempDir& dir, Child& server) {
  // It names its free display number on the pipe.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const bool started = server.Start({xvfb, "-displayfd", std::to_string(pipe_fds[1]), "-screen",
                                     "0", kDesktop, "-nolisten", "tcp"},
                                    dir.path(), "", dir / "xvfb.log", pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string number;
  char c = 0;
  while (started && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipe_fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

// Waits for a window other than `previous` that shows SHOW TIGER's frame, at the scale that fits
// the desktop; 0 when none does.
std::uint64_t AwaitTigerWindow(test::XClient& x, std::uint64_t previous) {
  const RgbImage expected =
      Placed(test::ShownTiger(), kFittingScale, 800 * kFittingScale, 600 * kFittingScale, 0, 0);
  std::uint64_t window = 0;
  const bool shown = Eventually([&] {
    window = x.FindWindow("TORVEX");
    return window != 0 && window != previous &&
           x.Capture(window, expected.width, expected.height) == expected;
  });
  return shown ? window : 0;
}

// The built program, by an absolute name: it runs in the test's own directory.
std::string TorvexBinary() {
  const char* binary_variable = std::getenv("TORVEX_BIN");
  return binary_variable == nullptr ? std::string()
                                    : std::filesystem::absolute(binary_variable).string();
}

// The tiger's directory, a private Xvfb server and a client of it to look at the program's window.
class WindowOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WindowsBuiltIn()) GTEST_SKIP() << "built without SDL2";
    const std::string xvfb = FindOnPath("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    binary = TorvexBinary();
    ASSERT_FALSE(binary.empty()) << "TORVEX_BIN is not set";
    test::PrepareTigerDirectory(dir);
    display_name = StartXvfb(xvfb, dir, server);
    ASSERT_FALSE(display_name.empty()) << "Xvfb did not start";
    x = test::XClient::Connect(display_name);
    ASSERT_NE(x, nullptr);
  }

  std::string binary;
  TempDir dir;
  Child server;
  std::string display_name;
  std::unique_ptr<test::XClient> x;
};

TEST_F(WindowOnXvfb, ShowDrawsTheFrameInAWindowThatAKeyOrCloseEnds) {
  Child torvex;
  ASSERT_TRUE(torvex.Start({binary, "SHOW", "TIGER", "SHOW", "TIGER", "LIST"}, dir.path(),
                           display_name, dir / "torvex.out"));

  auto await_frame = [&](std::uint64_t previous) { return AwaitTigerWindow(*x, previous); };
  const std::uint64_t first = await_frame(0);
  ASSERT_NE(first, 0u) << "no window showed the frame";
  // Twice the mode's size fits the 1700x1300 desktop; three times would not.
  EXPECT_EQ(x->Size(first), std::make_pair(1600, 1200));
  EXPECT_EQ(x->Title(first), "TORVEX \u2014 SHOW TIGER \u2014 press a key");

  // A key in the window ends the first wait; the return to text mode takes that window away, and
  // the second SHOW brings up a new one.
  x->PressKey(first);
  const std::uint64_t second = await_frame(first);
  ASSERT_NE(second, 0u) << "the second SHOW showed no window";
  // The server may still be taking the first one down.
  EXPECT_TRUE(Eventually([&] { return x->CountWindows("TORVEX") == 1; }));
  // Closing the window answers the key wait too; the run goes on in text mode and ends.
  x->Close(second);
  const int exit_code = torvex.Wait(kPatience);
  const test::Bytes out = dir.Read("torvex.out");
  const std::string text(out.begin(), out.end());
  EXPECT_EQ(exit_code, 0) << text;
  // The server notices the program's end in its own time.
  EXPECT_TRUE(Eventually([&] { return x->FindWindow("TORVEX") == 0; }));
  EXPECT_EQ(text.find("TORVEX01.PNG"), std::string::npos);
  EXPECT_NE(text.find("TIGER"), std::string::npos);  // LIST ran after SHOW
  EXPECT_FALSE(dir.Exists("TORVEX01.PNG"));
  // The first wait, and only that one, said where to press; SDL said nothing of its own.
  EXPECT_EQ(ReadText(dir, "torvex.out.err"),
            "torvex: window: the screen is shown in the window \"TORVEX \u2014 SHOW TIGER "
            "\u2014 press a key\"; press a key there to go on (this terminal does not take the "
            "key)\n");
}

// However the window is resized, the frame stays whole-number scaled, pixel for pixel, and
// centred on black: the largest scale that fits, and at least 1 (cut at the edges then).
TEST_F(WindowOnXvfb, AResizedWindowKeepsTheFrameScaledByWholeNumbersAndCentred) {
  Child torvex;
  ASSERT_TRUE(torvex.Start({binary, "SLIDESHOW"}, dir.path(), display_name, dir / "torvex.out"));
  const RgbImage tiger = test::ShownTiger();
  RgbImage page = tiger;  // the slide show's page: the tiger with its caption
  const auto yellow = test::ShownColour(14);
  for (int row = 183; row < 191; ++row) {
    for (int col = 0; col < 40; ++col) {
      std::copy(yellow.begin(), yellow.end(),
                page.rgb.begin() + (static_cast<std::ptrdiff_t>(row) * 800 + col) * 3);
    }
  }
  std::uint64_t window = 0;
  ASSERT_TRUE(Eventually([&] { return (window = x->FindWindow("TORVEX")) != 0; }))
      << "no window came up";
  EXPECT_TRUE(AwaitCapture(*x, window, Placed(page, 2, 1600, 1200, 0, 0)));
  EXPECT_EQ(x->Title(window), "TORVEX \u2014 SLIDESHOW page 1 \u2014 press a key");

  struct Case {
    int width, height, scale;
  };
  for (const Case& c : {Case{900, 700, 1}, Case{1700, 1250, 2}, Case{700, 500, 1}}) {
    x->Resize(window, c.width, c.height);
    const int shown_width = 800 * c.scale;
    const int shown_height = 600 * c.scale;
    EXPECT_TRUE(AwaitCapture(
        *x, window,
        [&] {
          if (shown_width <= c.width) {
            return Placed(page, c.scale, c.width, c.height, (c.width - shown_width) / 2,
                          (c.height - shown_height) / 2);
          }
          // Smaller than the frame: its middle part shows.
          const RgbImage whole = Placed(page, 1, 800, 600, 0, 0);
          RgbImage middle{c.width, c.height, {}};
          const int left = (800 - c.width) / 2;
          const int top = (600 - c.height) / 2;
          for (int y = 0; y < c.height; ++y) {
            const auto row =
                whole.rgb.begin() + ((static_cast<std::ptrdiff_t>(y) + top) * 800 + left) * 3;
            middle.rgb.insert(middle.rgb.end(), row, row + std::ptrdiff_t{c.width} * 3);
          }
          return middle;
        }()))
        << c.width << "x" << c.height;
  }
  x->PressKey(window);
  EXPECT_EQ(torvex.Wait(kPatience), 0);
}

// Ctrl-C in the terminal while the window waits for a key: the wait ends, and the run stops at its
// next file operation as an interrupt does anywhere else, with the library written back.
TEST_F(WindowOnXvfb, AnInterruptEndsTheKeyWaitAndStopsTheRun) {
  const test::Bytes library = dir.Read("BMPUSER.RES");
  Child torvex;
  ASSERT_TRUE(torvex.Start({binary, "SHOW", "TIGER", "EXTRACT", "TIGER"}, dir.path(), display_name,
                           dir / "torvex.out"));
  ASSERT_NE(AwaitTigerWindow(*x, 0), 0u) << "no window showed the frame";

  torvex.Signal(SIGINT);
  EXPECT_EQ(torvex.Wait(kPatience), 255);
  const test::Bytes out = dir.Read("torvex.out");
  EXPECT_EQ(std::string(out.begin(), out.end()),
            test::BannerText() + "Run-time error 255: interrupted by the user.\n");
  EXPECT_FALSE(dir.Exists("TIGER.OUT"));  // the run stopped at EXTRACT's first file operation
  EXPECT_EQ(test::StoredPictures(dir.Read("BMPUSER.RES")), test::StoredPictures(library));
}

}  // namespace
}  // namespace torvex::display
