// The built program without a display: every key wait leaves the screen as a PNG file, named on
// standard output, that shows exactly what the emulated screen holds.
#include <gtest/gtest.h>

#include "platform/display/png_file.h"
#include "tests/display/display_fixtures.h"

namespace torvex::display {
namespace {

using test::TempDir;

TEST(PngPages, WithoutADisplayEveryKeyWaitIsAPngFile) {
  TempDir dir;
  test::PrepareTigerDirectory(dir);
  const test::RunResult run =
      test::RunTorvexBinary(dir, "SHOW tiger SLIDESHOW", "env -u DISPLAY -u WAYLAND_DISPLAY");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, test::BannerText());
  const std::optional<RgbImage> show = ReadPngFile(dir / "TORVEX01.PNG");
  ASSERT_TRUE(show.has_value());
  EXPECT_TRUE(*show == test::ShownTiger());

  // The slide show's page: the same picture, with its caption three lines below it.
  const std::optional<RgbImage> slides = ReadPngFile(dir / "TORVEX02.PNG");
  ASSERT_TRUE(slides.has_value());
  RgbImage expected = test::ShownTiger();
  const auto yellow = test::ShownColour(14);
  for (std::uint32_t y = 183; y < 191; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      std::copy(yellow.begin(), yellow.end(), expected.rgb.begin() + (y * 800 + x) * 3);
    }
  }
  EXPECT_TRUE(*slides == expected);
}

}  // namespace
}  // namespace torvex::display
