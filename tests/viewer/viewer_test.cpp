// SHOW and SLIDESHOW run through the command loop on emulated adapters; every key wait captures
// what the screen shows.
#include "viewer/viewer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>

#include "app/program.h"
#include "platform/display/frame_image.h"
#include "platform/pc/machine.h"
#include "tests/viewer/viewer_fixtures.h"

namespace torvex::viewer {
namespace {

using test::Bytes;
using test::Image;
using test::Storage;
using test::StoredPicture;
using test::TempDir;

// The screen at one key wait: palette indices as displayed, and the colours a person sees.
struct Page {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> indices;
  display::RgbImage image;

  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return indices[y * width + x]; }
  // True when the rectangle holds `image` (or, with `colour`, that one colour) exactly.
  bool Holds(const Image& picture, std::uint32_t x, std::uint32_t y) const {
    for (std::uint32_t row = 0; row < picture.height; ++row) {
      for (std::uint32_t col = 0; col < picture.width; ++col) {
        if (at(x + col, y + row) != picture.at(col, row)) return false;
      }
    }
    return true;
  }
};

class CapturingKeyboard : public Keyboard {
 public:
  explicit CapturingKeyboard(pc::Machine& machine) : machine_(machine) {}
  void WaitKey() override {
    const pc::DisplayFrame frame = machine_.Frame();
    Page page;
    if (!frame.text_mode) {
      page.width = frame.width;
      page.height = frame.height;
      for (std::uint32_t y = 0; y < frame.height; ++y) {
        const auto line = frame.memory.begin() + frame.display_start + y * frame.bytes_per_line;
        page.indices.insert(page.indices.end(), line, line + frame.width);
      }
      page.image = display::FrameImage(frame);
    }
    pages.push_back(std::move(page));
    if (on_wait) on_wait();
  }
  void ScreenChanged() override { text_mode_after_change = machine_.Frame().text_mode; }
  void Describe(std::string_view caption, std::string_view subject,
                std::string_view notice) override {
    descriptions.push_back(std::string(caption) + "|" + std::string(subject) + "|" +
                           std::string(notice));
  }

  std::vector<Page> pages;
  std::vector<std::string> descriptions;  // "caption|subject|notice" before each wait
  bool text_mode_after_change = false;
  std::function<void()> on_wait;  // runs after each capture, while the program waits

 private:
  pc::Machine& machine_;
};

// A library, the game palette and a font in a fresh directory, and an emulated PC to show them.
class ViewerRun {
 public:
  explicit ViewerRun(const std::vector<StoredPicture>& pictures,
                     pc::AdapterKind kind = pc::AdapterKind::kVesaS3)
      : machine(pc::MakeMachine(kind)), keyboard(*machine) {
    dir.Write("BMPUSER.RES", test::LibraryBytes(pictures));
    dir.Write("QARVGA.PAL", test::GamePaletteFile());
    dir.Write("font8x8.fnt", test::SolidFont());
  }

  test::RunResult Run(std::string_view command_line) {
    dos::FileServices files(dir.path(), dir.path());
    test::RunResult result;
    dos::Console console(&result.out);
    video::VideoSystem video(*machine, &files);
    app::RunServices platform{files, console, &video, &keyboard};
    const std::vector<std::string> words = app::SplitCommandTail(command_line);
    result.exit_code = app::RunProgram(words, platform);
    return result;
  }

  // The same with the video hardware and key wait handed over only when the platform is asked for
  // them; `starts` counts the requests.
  test::RunResult RunStartingTheDisplayLate(std::string_view command_line, int& starts) {
    dos::FileServices files(dir.path(), dir.path());
    test::RunResult result;
    dos::Console console(&result.out);
    video::VideoSystem video(*machine, &files);
    app::RunServices platform{files, console};
    platform.start_display = [&](app::RunServices& started) {
      ++starts;
      started.video = &video;
      started.keyboard = &keyboard;
    };
    const std::vector<std::string> words = app::SplitCommandTail(command_line);
    result.exit_code = app::RunProgram(words, platform);
    return result;
  }

  TempDir dir;
  std::unique_ptr<pc::Machine> machine;
  CapturingKeyboard keyboard;
};

TEST(Show, TheDisplayIsSetUpAtTheFirstGraphicsCommandAndOnlyOnce) {
  const Image image = test::SolidImage(8, 4, 100);
  const StoredPicture picture = test::StoreImage("P1", image, Storage::kPacked);
  ViewerRun library_only({picture});
  int starts = 0;
  const test::RunResult listed = library_only.RunStartingTheDisplayLate("LIST EXTRACT P1", starts);
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(starts, 0);

  ViewerRun viewer({picture});
  const test::RunResult expected = viewer.Run("LIST SHOW P1 SLIDESHOW");
  ViewerRun late({picture});
  const test::RunResult shown = late.RunStartingTheDisplayLate("LIST SHOW P1 SLIDESHOW", starts);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out, expected.out);
  ASSERT_EQ(late.keyboard.pages.size(), 2u);
  EXPECT_TRUE(late.keyboard.pages[0].Holds(image, 0, 0));
  EXPECT_TRUE(late.keyboard.pages[1].Holds(image, 0, 0));
}

TEST(RoundUp8, RoundsToTheNextMultipleOfEight) {
  struct Case {
    std::uint16_t n, rounded;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 8}, Case{8, 8}, Case{24, 24}, Case{116, 120},
                        Case{336, 336}, Case{65535, 0}}) {
    EXPECT_EQ(RoundUp8(c.n), c.rounded) << c.n;
  }
}

TEST(FlipRows, ReversesWholeRowsPaddingIncluded) {
  // Width 3: rows of 4 bytes.
  std::vector<std::uint8_t> two = {1, 2, 3, 9, 4, 5, 6, 8};
  FlipRows(two, 3, 2);
  EXPECT_EQ(two, (std::vector<std::uint8_t>{4, 5, 6, 8, 1, 2, 3, 9}));
  std::vector<std::uint8_t> three = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  FlipRows(three, 4, 3);
  EXPECT_EQ(three, (std::vector<std::uint8_t>{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}));
  std::vector<std::uint8_t> same = three;
  FlipRows(same, 4, 1);
  FlipRows(same, 4, 0);
  EXPECT_EQ(same, three);
}

TEST(FlipRows, RowsWiderThanTheRowBufferAndBuffersShorterThanClaimed) {
  // 1500 bytes a row is more than the 1024-byte row buffer holds at once.
  std::vector<std::uint8_t> wide(1500 * 3);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(i / 1500 + 1);
  FlipRows(wide, 1500, 3);
  EXPECT_EQ(wide[0], 3);
  EXPECT_EQ(wide[1499], 3);
  EXPECT_EQ(wide[1500], 2);
  EXPECT_EQ(wide[4499], 1);
  // A buffer holding 2 of the 5 rows claimed: only those two are swapped, nothing beyond is read.
  std::vector<std::uint8_t> short_buffer = {1, 1, 1, 1, 2, 2, 2, 2};
  FlipRows(short_buffer, 4, 5);
  EXPECT_EQ(short_buffer, (std::vector<std::uint8_t>{2, 2, 2, 2, 1, 1, 1, 1}));
}

struct ModeCase {
  const char* switches;
  std::uint16_t width, height;
  std::vector<pc::AdapterKind> without_mode;  // the adapters whose driver has no such mode
};

void PrintTo(const ModeCase& mode, std::ostream* out) { *out << mode.width << "x" << mode.height; }

class ShowOnEveryAdapter : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ShowOnEveryAdapter, ThePictureThroughTheGamePaletteAt0And0) {
  const ModeCase& mode = GetParam();
  const Image image = test::PatternImage(301, 200, 17);  // crosses bank ends in every mode
  const std::string refusal = "unable to initialize " + std::to_string(mode.width) + "x" +
                              std::to_string(mode.height) + " graphics";
  std::vector<pc::AdapterKind> refused;
  for (pc::AdapterKind kind : pc::AllAdapterKinds()) {
    SCOPED_TRACE(std::string(pc::AdapterKindName(kind)));
    const Storage storage = static_cast<int>(kind) % 2 == 0 ? Storage::kPacked : Storage::kRaw;
    ViewerRun viewer({test::StoreImage("TIGER", image, storage)}, kind);
    const test::RunResult run = viewer.Run(std::string(mode.switches) + " show tiger");
    ASSERT_EQ(run.exit_code, 0);
    if (run.out.find(refusal) != std::string::npos) {
      EXPECT_TRUE(viewer.keyboard.pages.empty());
      refused.push_back(kind);
      continue;
    }
    ASSERT_EQ(viewer.keyboard.pages.size(), 1u) << run.out;
    const Page& page = viewer.keyboard.pages[0];
    ASSERT_EQ(page.width, mode.width);
    ASSERT_EQ(page.height, mode.height);
    // The whole frame: the picture at 0, 0 in the game palette's colours, colour 0 elsewhere.
    display::RgbImage expected{mode.width, mode.height, {}};
    for (std::uint32_t y = 0; y < mode.height; ++y) {
      for (std::uint32_t x = 0; x < mode.width; ++x) {
        const auto shown =
            test::ShownColour(x < image.width && y < image.height ? image.at(x, y) : 0);
        expected.rgb.insert(expected.rgb.end(), shown.begin(), shown.end());
      }
    }
    EXPECT_TRUE(page.image == expected);
    // Back to text mode 3 after the key.
    EXPECT_TRUE(viewer.machine->Frame().text_mode);
    EXPECT_TRUE(viewer.keyboard.text_mode_after_change);
  }
  EXPECT_EQ(refused, mode.without_mode);
}

using Kind = pc::AdapterKind;
// The second Trident is not taken for one and is driven as plain VGA, which has only 320x200;
// an EGA has no 256-colour mode at all.
INSTANTIATE_TEST_SUITE_P(
    Modes, ShowOnEveryAdapter,
    ::testing::Values(ModeCase{"/640", 640, 480, {Kind::kTrident2, Kind::kVga, Kind::kEga}},
                      ModeCase{"", 800, 600, {Kind::kTrident2, Kind::kWd, Kind::kVga, Kind::kEga}},
                      ModeCase{"/1024",
                               1024,
                               768,
                               {Kind::kAti, Kind::kTrident2, Kind::kWd, Kind::kOak87, Kind::kOak,
                                Kind::kCirrus64, Kind::kVga, Kind::kEga}},
                      // Without VESA a VESA card is plain VGA.
                      ModeCase{
                          "/NOVESA /640",
                          640,
                          480,
                          {Kind::kVesaS3, Kind::kVesa, Kind::kTrident2, Kind::kVga, Kind::kEga}}),
    [](const auto& test_info) {
      std::string name =
          std::to_string(test_info.param.width) + "x" + std::to_string(test_info.param.height);
      for (const char* at = test_info.param.switches; *at != '\0'; ++at) {
        if (std::isalpha(static_cast<unsigned char>(*at))) name += *at;
      }
      return name;
    });

TEST(Show, WhichAdaptersOfferWhichModes) {
  // 800x600 is refused where the adapter has no such mode, with the stop's own line.
  ViewerRun viewer({test::StoreImage("A", test::SolidImage(4, 4, 1), Storage::kPacked)},
                   pc::AdapterKind::kVga);
  test::RunResult run = viewer.Run("SHOW A LIST");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, test::BannerText() + "unable to initialize 800x600 graphics\n");
  run = viewer.Run("/1280 SHOW A");
  EXPECT_EQ(run.out, test::BannerText() + "unable to initialize 1280x1024 graphics\n");
}

// A platform that has no screen to give stops the first graphics command the same way, with the
// size the switches asked for; the library commands before it have run.
TEST(Show, WithoutADisplayTheFirstGraphicsCommandStopsTheRun) {
  ViewerRun viewer({test::StoreImage("A", test::SolidImage(4, 4, 1), Storage::kPacked)});
  for (const char* command : {"EXTRACT A /640 SHOW A LIST", "EXTRACT A /640 SLIDESHOW LIST"}) {
    const test::RunResult run = test::RunTorvex(viewer.dir, command);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, test::BannerText() +
                           "Extracted to A.OUT\n"
                           "unable to initialize 640x480 graphics\n")
        << command;
  }
  EXPECT_TRUE(viewer.keyboard.pages.empty());
}

// Every key wait is described first: what is shown, and the message of a missing picture.
TEST(Show, EveryKeyWaitIsDescribedFirst) {
  std::vector<StoredPicture> pictures;
  for (const char* name : {"A", "B", "C", "D"}) {
    pictures.push_back(test::StoreImage(name, test::SolidImage(400, 150, 3), Storage::kPacked));
  }
  ViewerRun viewer(pictures);
  const test::RunResult run = viewer.Run("SHOW b SHOW nope SLIDESHOW");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(viewer.keyboard.pages.size(), 4u);
  EXPECT_EQ(viewer.keyboard.descriptions,
            (std::vector<std::string>{
                "SHOW B||",
                "SHOW NOPE|NOPE|no picture of that name in BMPUSER.RES (the screen says \"Cannot "
                "find picture\"); LIST shows the names it holds",
                "SLIDESHOW page 1||", "SLIDESHOW page 2||"}));
}

TEST(Show, AMissingNameIsReportedOnTheScreenAt5And5) {
  ViewerRun viewer({test::StoreImage("A", test::SolidImage(4, 4, 1), Storage::kPacked)});
  const test::RunResult run = viewer.Run("SHOW nope");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(viewer.keyboard.pages.size(), 1u);
  const Page& page = viewer.keyboard.pages[0];
  const std::string text = "Cannot find picture: NOPE";
  // Every glyph of the test font is a solid block, so the text is one block of colour 14.
  EXPECT_TRUE(
      page.Holds(test::SolidImage(static_cast<std::uint16_t>(8 * text.size()), 8, 14), 5, 5));
  EXPECT_EQ(page.at(4, 5), 0);
  EXPECT_EQ(page.at(static_cast<std::uint32_t>(5 + 8 * text.size()), 5), 0);
  EXPECT_EQ(page.at(5, 13), 0);
  EXPECT_EQ(page.at(0, 0), 0);
}

TEST(Show, PicturesLargerThanTheScreenAreClippedToIt) {
  const Image wide = test::PatternImage(700, 50, 3);
  const Image tall = test::PatternImage(100, 600, 5);
  ViewerRun viewer({test::StoreImage("TALL", tall, Storage::kPacked),
                    test::StoreImage("WIDE", wide, Storage::kPacked)});
  viewer.Run("/640 SHOW WIDE SHOW TALL");
  ASSERT_EQ(viewer.keyboard.pages.size(), 2u);
  const Page& wide_page = viewer.keyboard.pages[0];
  for (std::uint32_t y = 0; y < 50; ++y) {
    for (std::uint32_t x = 0; x < 640; ++x)
      ASSERT_EQ(wide_page.at(x, y), wide.at(x, y)) << x << "," << y;
  }
  // Nothing of the cut-off part spilled onto the next line.
  for (std::uint32_t x = 0; x < 640; ++x) ASSERT_EQ(wide_page.at(x, 50), 0) << x;

  const Page& tall_page = viewer.keyboard.pages[1];
  for (std::uint32_t y = 0; y < 480; ++y) ASSERT_EQ(tall_page.at(99, y), tall.at(99, y)) << y;
  // Below the screen, video memory is as the mode set left it.
  const auto memory = viewer.machine->VideoMemory();
  EXPECT_TRUE(std::all_of(memory.begin() + 640 * 480, memory.end(), [](auto b) { return b == 0; }));
}

struct Placed {
  std::uint16_t w, h;
  std::size_t page;
  std::uint16_t x, y;
};

// Runs SLIDESHOW over solid pictures P1, P2, ... and checks each picture and caption in place;
// returns the fills the accelerator did.
std::uint32_t ExpectSlideShow(std::string_view switches, const std::vector<Placed>& placed,
                              std::size_t pages) {
  std::vector<StoredPicture> pictures;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    std::string name = "P";
    name += std::to_string(i + 1);
    pictures.push_back(test::StoreImage(
        name, test::SolidImage(placed[i].w, placed[i].h, static_cast<std::uint8_t>(100 + i)),
        i % 2 == 0 ? Storage::kPacked : Storage::kRaw));
  }
  ViewerRun viewer(pictures);
  const test::RunResult run = viewer.Run(std::string(switches) + " SLIDESHOW");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(viewer.keyboard.pages.size(), pages);
  if (viewer.keyboard.pages.size() != pages) return 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i + 1));
    const Placed& p = placed[i];
    const Page& page = viewer.keyboard.pages[p.page];
    const auto colour = static_cast<std::uint8_t>(100 + i);
    EXPECT_TRUE(page.Holds(test::SolidImage(p.w, p.h, colour), p.x, p.y));
    if (p.x > 0) {
      EXPECT_NE(page.at(p.x - 1u, p.y), colour);
    }
    if (p.x + p.w < page.width) {
      EXPECT_NE(page.at(p.x + p.w, p.y), colour);
    }
    if (p.y > 0) {
      EXPECT_NE(page.at(p.x, p.y - 1u), colour);
    }
    // The caption "Pn", two cells of the solid test font, three lines below the picture.
    EXPECT_TRUE(page.Holds(test::SolidImage(16, 8, 14), p.x, p.y + p.h + 3u));
    EXPECT_NE(page.at(p.x, p.y + p.h + 2u), 14);
    EXPECT_NE(page.at(p.x, p.y + p.h + 11u), 14);
    // The pages after it were cleared first.
    for (std::size_t later = p.page + 1; later < pages; ++later) {
      EXPECT_NE(viewer.keyboard.pages[later].at(p.x + p.w - 1u, p.y + p.h - 1u), colour);
    }
  }
  EXPECT_TRUE(viewer.machine->Frame().text_mode);
  const pc::S3Engine* engine = viewer.machine->Engine();
  return engine == nullptr ? 0 : engine->FillsDone();
}

TEST(SlideShow, LayoutExamples) {
  const std::vector<Placed> five = {{320, 200, 0, 0, 0},
                                    {320, 200, 0, 336, 0},
                                    {320, 200, 0, 0, 224},
                                    {320, 200, 0, 336, 224},
                                    {320, 200, 1, 0, 0}};
  const struct {
    const char* what;
    const char* switches;
    std::vector<Placed> placed;
    std::size_t pages;
    bool accelerated_clear;  // the page break clears through the S3 engine
  } cases[] = {
      {"five at 800x600 break the page before the fifth", "", five, 2, true},
      {"the page break clears through the window without the accelerator", "/NOACCEL", five, 2,
       false},
      {"mixed sizes",
       "/640",
       {{100, 50, 0, 0, 0}, {300, 150, 0, 120, 0}, {500, 40, 0, 0, 174}, {60, 60, 0, 520, 174}},
       1,
       false},
      // The 232x230 picture moves to y = 230 + 24, not 50 + 24, and from there to a new page. (A
      // 500x300 picture, the same case at 800x600, would not fit in a picture's 64 KB.)
      {"a picture counts for the row it leaves",
       "/640",
       {{400, 50, 0, 0, 0}, {232, 230, 1, 0, 0}},
       2,
       true},
      {"the first picture of a row is its tallest",
       "/640",
       {{500, 40, 0, 0, 0}, {300, 150, 0, 0, 174}, {100, 10, 0, 320, 174}, {600, 20, 0, 0, 348}},
       1,
       false},
      // The second picture and its caption end exactly at the right edge of the screen.
      {"a picture and a caption that end at the edge",
       "/640",
       {{608, 10, 0, 0, 0}, {16, 10, 0, 624, 0}, {16, 10, 0, 0, 34}},
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t fills = ExpectSlideShow(c.switches, c.placed, c.pages);
    EXPECT_EQ(fills > 0, c.accelerated_clear) << fills;
  }
}

TEST(SlideShow, A500x300SlotAfterA400x50OneStartsANewPageAndDrawsTheRowsItHolds) {
  // No picture of 500x300 fits in 64 KB, but an index may claim one: this slot holds 120 rows.
  StoredPicture claimed = test::StoreImage("BIG", test::SolidImage(500, 120, 101), Storage::kRaw);
  claimed.height = 300;
  ViewerRun viewer(
      {test::StoreImage("WIDE", test::SolidImage(400, 50, 100), Storage::kPacked), claimed});
  const test::RunResult run = viewer.Run("SLIDESHOW");
  EXPECT_EQ(run.exit_code, 0);
  // It moves to the row at 0 + 300 + 24 = 324 and, as 324 + 300 + 12 > 600, to a new page.
  ASSERT_EQ(viewer.keyboard.pages.size(), 2u);
  const Page& first = viewer.keyboard.pages[0];
  EXPECT_TRUE(first.Holds(test::SolidImage(400, 50, 100), 0, 0));
  EXPECT_TRUE(std::none_of(first.indices.begin(), first.indices.end(),
                           [](std::uint8_t b) { return b == 101; }));
  const Page& second = viewer.keyboard.pages[1];
  EXPECT_TRUE(second.Holds(test::SolidImage(500, 120, 101), 0, 0));
  EXPECT_EQ(second.at(0, 120), 0);
  EXPECT_EQ(second.at(500, 0), 0);
  // The caption goes where the claimed height puts it.
  EXPECT_TRUE(second.Holds(test::SolidImage(24, 8, 14), 0, 303));
  EXPECT_EQ(second.at(0, 302), 0);
}

TEST(SlideShow, AnEmptyLibrarySetsTheModeAndWaitsOnce) {
  ViewerRun viewer({});
  const test::RunResult run = viewer.Run("SLIDESHOW");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(viewer.keyboard.pages.size(), 1u);
  EXPECT_EQ(viewer.keyboard.pages[0].width, 800);
  const auto& indices = viewer.keyboard.pages[0].indices;
  EXPECT_TRUE(std::all_of(indices.begin(), indices.end(), [](auto b) { return b == 0; }));
}

TEST(SlideShow, TheSecondGraphicsCommandOfARunSetsTheModeAgain) {
  ViewerRun viewer({test::StoreImage("A", test::SolidImage(8, 8, 7), Storage::kPacked)});
  const test::RunResult run = viewer.Run("SHOW A /640 SLIDESHOW LIST");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(viewer.keyboard.pages.size(), 2u);
  EXPECT_EQ(viewer.keyboard.pages[0].width, 800);
  EXPECT_EQ(viewer.keyboard.pages[1].width, 640);
  EXPECT_TRUE(viewer.keyboard.pages[1].Holds(test::SolidImage(8, 8, 7), 0, 0));
  EXPECT_NE(run.out.find("Num  Name"), std::string::npos);
}

TEST(StartGraphics, TheFontIsReadOnceARunAndThePaletteAtEveryCommand) {
  ViewerRun viewer({});
  // While the first SHOW waits, the font file becomes blank and the palette file changes.
  viewer.keyboard.on_wait = [&viewer] {
    viewer.dir.Write("font8x8.fnt", Bytes(2048, 0));
    Bytes palette = test::GamePaletteFile();
    std::fill(palette.begin() + 2 + 4 * 14, palette.begin() + 2 + 4 * 15, std::uint8_t{0xFC});
    viewer.dir.Write("QARVGA.PAL", palette);
    viewer.keyboard.on_wait = nullptr;
  };
  const test::RunResult run = viewer.Run("SHOW X SHOW Y");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(viewer.keyboard.pages.size(), 2u);
  // The second message is still drawn in the font read by the first command...
  const Page& second = viewer.keyboard.pages[1];
  EXPECT_TRUE(second.Holds(test::SolidImage(8 * 22, 8, 14), 5, 5));
  // ...and in colour 14 as the palette file now gives it: white.
  const std::uint8_t* pixel = &second.image.rgb[(5 * second.width + 5) * 3];
  EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 3),
            (std::vector<std::uint8_t>{255, 255, 255}));
  const std::uint8_t* before = &viewer.keyboard.pages[0].image.rgb[(5 * 800 + 5) * 3];
  const auto yellow = test::ShownColour(14);
  EXPECT_EQ(std::vector<std::uint8_t>(before, before + 3),
            std::vector<std::uint8_t>(yellow.begin(), yellow.end()));
}

}  // namespace
}  // namespace torvex::viewer
