// The built program on every emulated adapter, in both setups: where the game palette sets no
// colour (no file, a file refused for its count, a file of fewer than 256 colours), the screen
// shows the colours the video BIOS loaded with the mode.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/display/png_file.h"
#include "platform/pc/adapter.h"
#include "platform/pc/dac.h"
#include "tests/support/test_support.h"
#include "tests/viewer/viewer_fixtures.h"

namespace torvex::graphics {
namespace {

using display::RgbImage;
using pc::AdapterKind;
using pc::IoAddressing;
using test::Bytes;
using test::TempDir;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Every palette index once: 16 by 16, index y * 16 + x.
test::Image Ramp() {
  test::Image image{16, 16, {}};
  for (int i = 0; i < 256; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i));
  return image;
}

Bytes GamePaletteOf(std::uint16_t count) {
  Bytes file = test::GamePaletteFile();
  file[0] = static_cast<std::uint8_t>(count);
  file[1] = static_cast<std::uint8_t>(count >> 8);
  file.resize(2 + 4 * std::size_t{count}, 0x80);
  return file;
}

std::array<std::uint8_t, 3> DefaultColour(std::uint8_t index) {
  const pc::DacEntry& entry = pc::DefaultDacTable()[index];
  return {display::DacTo8Bit(entry.red), display::DacTo8Bit(entry.green),
          display::DacTo8Bit(entry.blue)};
}

// The page as a person sees it: the ramp at 0, 0, with its name in colour 14 three lines below
// it on the slide show's page; colour 0 everywhere else. `game_colours` indices below it show
// in the game palette's colours, the others in the mode's own.
RgbImage ExpectedPage(bool with_caption, int game_colours) {
  RgbImage image{kWidth, kHeight, {}};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t index = 0;
      if (x < 16 && y < 16) index = static_cast<std::uint8_t>(y * 16 + x);
      if (with_caption && x < 32 && y >= 19 && y < 27) index = 14;
      const auto shown = index < game_colours ? test::ShownColour(index) : DefaultColour(index);
      image.rgb.insert(image.rgb.end(), shown.begin(), shown.end());
    }
  }
  return image;
}

class DefaultColoursTest : public ::testing::TestWithParam<std::tuple<AdapterKind, IoAddressing>> {
};

TEST_P(DefaultColoursTest, ShowAndSlideShowKeepTheModesColoursTheFileDoesNotSet) {
  const auto [kind, addressing] = GetParam();
  struct Case {
    const char* palette;
    bool present;
    std::uint16_t count;
    int game_colours;  // how many of the entries the file sets
  };
  const Case cases[] = {
      {"no palette file", false, 0, 0},
      {"16 colours", true, 16, 16},
      {"300 colours, refused", true, 300, 0},
  };
  const std::string environment =
      "env -u DISPLAY -u WAYLAND_DISPLAY TORVEX_PC_ADAPTER=" +
      std::string(pc::AdapterKindName(kind)) +
      " TORVEX_PC_ADDRESSING=" + std::string(pc::IoAddressingName(addressing));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.palette);
    TempDir dir;
    dir.Write("BMPUSER.RES",
              test::LibraryBytes({test::StoreImage("RAMP", Ramp(), test::Storage::kPacked)}));
    dir.Write("font8x8.fnt", test::SolidFont());
    if (c.present) dir.Write("QARVGA.PAL", GamePaletteOf(c.count));
    const test::RunResult run = test::RunTorvexBinary(dir, "/640 SHOW RAMP SLIDESHOW", environment);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.out, test::BannerText());
    const std::optional<RgbImage> show = display::ReadPngFile(dir / "TORVEX01.PNG");
    ASSERT_TRUE(show.has_value());
    EXPECT_TRUE(*show == ExpectedPage(false, c.game_colours)) << "SHOW";
    const std::optional<RgbImage> slides = display::ReadPngFile(dir / "TORVEX02.PNG");
    ASSERT_TRUE(slides.has_value());
    EXPECT_TRUE(*slides == ExpectedPage(true, c.game_colours)) << "SLIDESHOW";
  }
}

// Every adapter with a 640x480 mode.
INSTANTIATE_TEST_SUITE_P(
    EveryAdapter, DefaultColoursTest,
    ::testing::Combine(::testing::Values(AdapterKind::kVesaS3, AdapterKind::kVesa,
                                         AdapterKind::kAti, AdapterKind::kTrident, AdapterKind::kWd,
                                         AdapterKind::kEt4000, AdapterKind::kOak87,
                                         AdapterKind::kOak, AdapterKind::kCirrus54_4k,
                                         AdapterKind::kCirrus54_16k, AdapterKind::kCirrus64),
                       ::testing::Values(IoAddressing::kColour, IoAddressing::kMono)),
    [](const auto& param_info) {
      std::string name(pc::AdapterKindName(std::get<0>(param_info.param)));
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name + "_" + std::string(pc::IoAddressingName(std::get<1>(param_info.param)));
    });

}  // namespace
}  // namespace torvex::graphics
