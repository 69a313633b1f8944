// What a person sees of the emulated screen: the frame through the DAC, PNG files at key waits.
#include "platform/display/screen.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csignal>

#include "graphics/blit.h"
#include "graphics/dac.h"
#include "platform/display/png_file.h"
#include "platform/display/sdl_library.h"
#include "platform/display/window.h"
#include "tests/support/test_support.h"
#include "video/driver.h"

namespace torvex::display {
namespace {

using test::TempDir;

TEST(FrameImage, DacComponentsBecomeTheNearestEightBitValues) {
  struct Case {
    std::uint8_t six, eight;
  };
  // The nearest value is six * 255 / 63, rounded: 32 gives 129.5 and so 130, 12 gives 48.57 and so
  // 49. Shifting left by two would turn 63 into 252, and repeating the top bits would turn 12 into
  // 48.
  for (const Case& c : {Case{0, 0}, Case{1, 4}, Case{32, 130}, Case{12, 49}, Case{63, 255}}) {
    EXPECT_EQ(DacTo8Bit(c.six), c.eight) << int(c.six);
  }
}

TEST(FrameImage, LinesPastTheEndOfVideoMemoryShowColourZero) {
  std::array<pc::DacEntry, 256> dac{};
  dac[0] = {63, 0, 0};
  dac[1] = {0, 63, 0};
  dac[2] = {0, 0, 63};
  dac[255] = {1, 2, 3};
  // Three pixels a line, four bytes apart, from address 2 of eight bytes: the second line has two
  // pixels in memory, the third and fourth none.
  const std::vector<std::uint8_t> memory = {9, 9, 1, 2, 255, 9, 2, 1};
  const pc::DisplayFrame frame{.text_mode = false,
                               .mode = 0x13,
                               .width = 3,
                               .height = 4,
                               .bytes_per_line = 4,
                               .display_start = 2,
                               .memory = memory,
                               .dac = dac};
  const std::vector<std::uint8_t> red = {255, 0, 0};
  const std::vector<std::uint8_t> green = {0, 255, 0};
  const std::vector<std::uint8_t> blue = {0, 0, 255};
  const std::vector<std::uint8_t> dim = {4, 8, 12};
  std::vector<std::uint8_t> expected;
  for (const auto* pixel :
       {&green, &blue, &dim, &blue, &green, &red, &red, &red, &red, &red, &red, &red}) {
    expected.insert(expected.end(), pixel->begin(), pixel->end());
  }
  EXPECT_EQ(FrameImage(frame), (RgbImage{3, 4, expected}));
}

// A page is written as palette indices and the DAC's colours; whatever the frame, decoding it
// has to give exactly the colours of the RGB picture the window shows.
TEST(FrameRows, DecodesToTheSameColoursAsTheRgbFrame) {
  std::array<pc::DacEntry, 256> dac{};
  // Each component depends on i modulo 64, so index 3 and index 67 have the same colour. The test
  // therefore compares decoded colours and not indices.
  for (std::size_t i = 0; i < dac.size(); ++i) {
    dac[i] = {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>((i * 7) % 64),
              static_cast<std::uint8_t>((i * 13 + 5) % 64)};
  }
  dac[200] = dac[3];  // the same colour under two indices
  std::vector<std::uint8_t> memory(std::size_t{64} * 1024);
  for (std::size_t i = 0; i < memory.size(); ++i) {
    // 37 is odd, so 256 neighbouring bytes with the same i >> 8 take each value once, which puts
    // every index on the first line of the first case. The shifted term makes neighbouring blocks
    // of 256 differ, so that a wrong start address shows.
    memory[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 8));
  }
  struct Case {
    const char* what;
    std::uint16_t width, height, bytes_per_line;
    std::uint32_t display_start;
  };
  const Case cases[] = {
      {"every index, lines padded", 256, 200, 320, 0},
      {"started into memory", 320, 200, 320, 1234},
      {"lines past the end of memory", 300, 240, 320, 65536 - 320 * 100 - 17},
      {"starting past the end", 16, 4, 16, 70000},
  };
  for (const Case& c : cases) {
    const pc::DisplayFrame frame{.text_mode = false,
                                 .mode = 0x13,
                                 .width = c.width,
                                 .height = c.height,
                                 .bytes_per_line = c.bytes_per_line,
                                 .display_start = c.display_start,
                                 .memory = memory,
                                 .dac = dac};
    const IndexedScreen indexed = FrameRows(frame);
    const std::vector<std::uint8_t> bytes = EncodePng(indexed);
    // A PNG opens with an 8-byte signature and the IHDR chunk's length and type, then width and
    // height of 4 bytes each. That puts the bit depth at byte 24 and the colour type at byte 25,
    // so the size is checked before either is read.
    ASSERT_GT(bytes.size(), 26u) << c.what;
    EXPECT_EQ(bytes[24], 8) << c.what << ": bit depth";
    EXPECT_EQ(bytes[25], PNG_COLOR_TYPE_PALETTE) << c.what << ": colour type";
    const std::optional<RgbImage> decoded = DecodePng(bytes);
    const RgbImage expected = FrameImage(frame);
    ASSERT_TRUE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded->width, expected.width) << c.what;
    EXPECT_EQ(decoded->height, expected.height) << c.what;
    // The four-iterator form stops at the end of the shorter range, so a picture of the wrong size
    // is reported and not overrun.
    const auto [at, _] = std::mismatch(decoded->rgb.begin(), decoded->rgb.end(),
                                       expected.rgb.begin(), expected.rgb.end());
    EXPECT_TRUE(decoded->rgb == expected.rgb)
        << c.what << ": first difference at byte " << (at - decoded->rgb.begin());
  }

  // A text screen has no rows to encode: no PNG bytes result, and writing must fail without
  // leaving even an empty file behind.
  const pc::DisplayFrame text{.memory = memory, .dac = dac};
  EXPECT_TRUE(FrameRows(text).rows.empty());
  EXPECT_TRUE(EncodePng(FrameRows(text)).empty());
  TempDir dir;
  EXPECT_FALSE(WritePngFile(dir / "TEXT.PNG", FrameRows(text)).ok);
  EXPECT_TRUE(dir.List().empty());
}

// An 800x600 mode on the emulated card, with two DAC entries set.
class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() : machine(pc::MakeMachine(pc::AdapterKind::kVesa)), video(*machine) {
    video::InitVideo(video);
    video::DetectAdapter(video);
    EXPECT_TRUE(video::SetVideoMode(video, 800, 600, 8));
    // Colour 0 is full blue, so the background cannot be mistaken for plain zero bytes. Colour 7
    // becomes 255, 130, 4 in eight bits.
    graphics::SetDacColor(*machine, 0, 0, 0, 63);
    graphics::SetDacColor(*machine, 7, 63, 32, 1);
    // A 3x2 block of colour 7 at (798, 10): it reaches the last column and nothing wraps.
    const std::vector<std::uint8_t> block = {7, 7, 7, 0, 7, 7, 7, 0};
    // Each row of the block takes four bytes, the fourth being padding, and its three pixels land
    // in columns 797 to 799 of rows 10 and 11.
    graphics::BlitImage(video, 797, 10, 3, 2, block);
  }

  // Built by hand from eight-bit values and not with FrameImage, so that it can serve to check
  // FrameImage.
  static RgbImage Expected() {
    RgbImage image{800, 600, {}};
    for (int i = 0; i < 800 * 600; ++i) image.rgb.insert(image.rgb.end(), {0, 0, 255});
    for (int y = 10; y < 12; ++y) {
      for (int x = 797; x < 800; ++x) {
        std::uint8_t* pixel = &image.rgb[static_cast<std::size_t>(y * 800 + x) * 3];
        pixel[0] = 255;
        pixel[1] = 130;
        pixel[2] = 4;
      }
    }
    return image;
  }

  // Members are built in declaration order and `video` is constructed from *machine, so the
  // machine has to be declared first. It is also destroyed last.
  std::unique_ptr<pc::Machine> machine;
  video::VideoSystem video;
};

TEST_F(ScreenTest, TheFrameIsVideoMemoryThroughTheDac) {
  EXPECT_EQ(FrameImage(machine->Frame()), Expected());
}

TEST_F(ScreenTest, EveryKeyWaitWithoutADisplayWritesTheNextPngAndNamesIt) {
  TempDir dir;
  std::string out;
  std::string errors;
  dos::Console console(&out, &errors);
  Screen screen(*machine, console, dir.path(), ScreenOutput::kPngFiles);
  EXPECT_FALSE(screen.has_window());
  screen.WaitKey();
  screen.WaitKey();
  console.Flush();
  EXPECT_EQ(out, "");
  EXPECT_EQ(errors, "torvex: TORVEX01.PNG: screen saved\ntorvex: TORVEX02.PNG: screen saved\n");
  const std::optional<RgbImage> first = ReadPngFile(dir / "TORVEX01.PNG");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, Expected());
  const std::vector<std::uint8_t> page = dir.Read("TORVEX01.PNG");
  ASSERT_GT(page.size(), 26u);
  EXPECT_EQ(page[25], PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"TORVEX01.PNG", "TORVEX02.PNG"}));

  // On the text screen a key wait has nothing to show.
  video::BiosSetMode(video, 3);
  // This wait saves nothing and uses up no number, so the next name is still TORVEX03.PNG.
  screen.ScreenChanged();
  screen.WaitKey();
  EXPECT_EQ(dir.List().size(), 2u);
  EXPECT_EQ(screen.NextPngName(), "TORVEX03.PNG");
}

TEST_F(ScreenTest, APageThatCannotBeWrittenIsNamedWithTheReasonAndTheRunGoesOn) {
  TempDir dir;
  std::string out;
  std::string errors;
  dos::Console console(&out, &errors);
  // `gone` is never created, so the write fails with that reason. WaitKey still returns, and no
  // directory is made in passing.
  Screen screen(*machine, console, dir / "gone", ScreenOutput::kPngFiles);
  screen.WaitKey();
  console.Flush();
  EXPECT_EQ(errors,
            "torvex: TORVEX01.PNG: cannot be written (No such file or directory); this page of "
            "the screen is not saved\n");
  EXPECT_TRUE(dir.List().empty());
}

// A window that answers every key wait at once, or cannot be brought up at all.
class FakeWindow : public Window {
 public:
  // Screen takes ownership of the window, so what the window saw is kept outside it, in a Log that
  // the test declares before the Screen.
  struct Log {
    std::vector<RgbImage> shown;
    std::vector<std::string> titles;
    int hidden = 0;
    const volatile std::sig_atomic_t* interrupt = nullptr;  // what the last wait watched
  };
  FakeWindow(Log& log, bool can_show) : log_(log), can_show_(can_show) {}
  bool WaitKey(const RgbImage& image, std::string_view title,
               const volatile std::sig_atomic_t* interrupt,
               const std::function<void()>& on_shown) override {
    log_.interrupt = interrupt;
    // Refusing records no picture or title and does not call on_shown, so the caller is not told
    // that a picture is up.
    if (!can_show_) return false;
    log_.shown.push_back(image);
    log_.titles.emplace_back(title);
    on_shown();
    return true;
  }
  void Hide() override { ++log_.hidden; }

 private:
  Log& log_;
  bool can_show_;
};

TEST_F(ScreenTest, AWindowShowsEveryKeyWaitAndLeavesWithTheTextMode) {
  TempDir dir;
  std::string out;
  dos::Console console(&out);
  FakeWindow::Log log;
  Screen screen(*machine, console, dir.path(), std::make_unique<FakeWindow>(log, true));
  EXPECT_TRUE(screen.has_window());
  // The window's wait watches the interrupt flag, so Ctrl-C ends it.
  volatile std::sig_atomic_t interrupted = 0;
  screen.WatchInterrupt(&interrupted);
  screen.WaitKey();
  EXPECT_EQ(log.interrupt, &interrupted);
  screen.ScreenChanged();  // still in graphics: the window stays
  EXPECT_EQ(log.hidden, 0);
  video::BiosSetMode(video, 3);
  // This call comes after the mode change, so Screen finds text mode and hides the window. The
  // earlier call, still in graphics, must not have done so.
  screen.ScreenChanged();
  EXPECT_EQ(log.hidden, 1);
  ASSERT_EQ(log.shown.size(), 1u);
  EXPECT_EQ(log.shown[0], Expected());
  console.Flush();
  EXPECT_EQ(out, "");
  EXPECT_TRUE(dir.List().empty());
}

// The window's title says what is shown; the first wait in a window says on standard error where
// to press, once. A message on the screen is repeated there only when no window shows it.
TEST_F(ScreenTest, WhatIsShownIsNamedInTheTitleOrOnStandardError) {
  struct Case {
    bool window;
    std::vector<std::string> titles;
    std::string errors;
  };
  const std::string hint =
      "torvex: window: the screen is shown in the window \"TORVEX \u2014 SHOW X \u2014 press a "
      "key\"; press a key there to go on (this terminal does not take the key)\n";
  for (const Case& c : {Case{true,
                             {"TORVEX \u2014 SHOW X \u2014 press a key",
                              "TORVEX \u2014 SLIDESHOW page 2 \u2014 press a key"},
                             hint},
                        Case{false,
                             {},
                             "torvex: TORVEX01.PNG: screen saved\ntorvex: X: no such picture\n"
                             "torvex: TORVEX02.PNG: screen saved\n"}}) {
    TempDir dir;
    std::string out;
    std::string errors;
    dos::Console console(&out, &errors);
    FakeWindow::Log log;
    // A null window makes Screen write PNG files, and only then does the message given to Describe
    // appear on standard error, after the line naming the page. The second Describe has no
    // message, so nothing follows TORVEX02.PNG.
    Screen screen(*machine, console, dir.path(),
                  c.window ? std::make_unique<FakeWindow>(log, true) : nullptr);
    screen.Describe("SHOW X", "X", "no such picture");
    screen.WaitKey();
    screen.Describe("SLIDESHOW page 2");
    screen.WaitKey();
    EXPECT_EQ(log.titles, c.titles);
    EXPECT_EQ(errors, c.errors);
  }
}

TEST_F(ScreenTest, AWindowThatCannotBeBroughtUpLeavesAPngInstead) {
  TempDir dir;
  std::string out;
  std::string errors;
  dos::Console console(&out, &errors);
  FakeWindow::Log log;
  // The window's WaitKey returns false here, and the same wait then has to produce the file. No
  // hint about a window is printed.
  Screen screen(*machine, console, dir.path(), std::make_unique<FakeWindow>(log, false));
  screen.WaitKey();
  console.Flush();
  EXPECT_EQ(out, "");
  EXPECT_EQ(errors, "torvex: TORVEX01.PNG: screen saved\n");
  const std::optional<RgbImage> page = ReadPngFile(dir / "TORVEX01.PNG");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, Expected());
}

TEST(SdlLibrary, LoadsOnlyALibraryWithEveryFunctionTheWindowCalls) {
  EXPECT_FALSE(SdlLibrary::Load("libtorvex-no-such-library.so").has_value());
  // The C library can be loaded but has no SDL functions, so a file that merely opens is not
  // enough.
  EXPECT_FALSE(SdlLibrary::Load("libc.so.6").has_value());
  // The two refusals above are checked in every build; only loading the real library needs SDL2
  // support.
  if (!WindowsBuiltIn()) GTEST_SKIP() << "built without SDL2";
  EXPECT_TRUE(SdlLibrary::Load(kSdlLibraryName).has_value());
}

TEST(PngFile, DecodingRefusesWhatIsNotAPng) {
  EXPECT_FALSE(DecodePng({1, 2, 3}).has_value());
  RgbImage image{2, 1, {1, 2, 3, 4, 5, 6}};
  std::vector<std::uint8_t> bytes = EncodePng(image);
  // The full encoding must decode first, so that the failure below can be put down to the cut
  // alone. Half a file gives no picture at all, not its upper part.
  EXPECT_EQ(DecodePng(bytes), image);
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(DecodePng(bytes).has_value());
}

}  // namespace
}  // namespace torvex::display
