// BlitImage and ClearScreen on the emulated video memory, checked byte for byte against where
// every pixel has to land, with the bank selections they make.
#include "graphics/blit.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "graphics/s3.h"
#include "tests/graphics/rig.h"

namespace torvex::graphics {
namespace {

using test::VideoRig;
constexpr std::uint8_t kPad = 0xEE;  // never drawn, so it must never appear on the screen

// A w x h picture, top row first, pixels 1, 2, 3, ... (never 0 or kPad) and pad bytes kPad.
std::vector<std::uint8_t> Picture(std::uint16_t w, std::uint16_t h) {
  const std::uint32_t stride = SourceStride(w);
  std::vector<std::uint8_t> pixels(stride * h, kPad);
  std::uint8_t next = 1;
  for (std::uint32_t row = 0; row < h; ++row) {
    for (std::uint32_t col = 0; col < w; ++col) {
      pixels[row * stride + col] = next;
      next = next == 200 ? 1 : static_cast<std::uint8_t>(next + 1);
    }
  }
  return pixels;
}

// `memory` with the picture drawn where it belongs: row k at (y + k) * B + x.
std::vector<std::uint8_t> Drawn(std::vector<std::uint8_t> memory, std::uint32_t line_bytes,
                                std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                                const std::vector<std::uint8_t>& pixels) {
  for (std::uint32_t row = 0; row < h; ++row) {
    for (std::uint32_t col = 0; col < w; ++col) {
      memory[(y + row) * line_bytes + x + col] = pixels[row * SourceStride(w) + col];
    }
  }
  return memory;
}

struct BlitCase {
  const char* name;
  std::uint16_t screen_width, screen_height;
  std::uint16_t x, y, w, h;
  std::vector<std::uint16_t> banks;  // the selections, in order
};

class BlitImageTest : public ::testing::TestWithParam<BlitCase> {};

TEST_P(BlitImageTest, EveryPixelLandsInPlaceAndPadBytesNever) {
  const BlitCase& c = GetParam();
  VideoRig rig(pc::AdapterKind::kVesa, c.screen_width, c.screen_height);
  ASSERT_TRUE(rig.mode_set);
  const std::vector<std::uint8_t> before = rig.Scribble();
  const std::vector<std::uint8_t> pixels = Picture(c.w, c.h);

  BlitImage(rig.video, c.x, c.y, c.w, c.h, pixels);

  const std::uint32_t line_bytes = rig.video.ScreenGeometry.BytesPerLine;
  EXPECT_EQ(rig.Snapshot(), Drawn(before, line_bytes, c.x, c.y, c.w, c.h, pixels));
  EXPECT_EQ(rig.banks, c.banks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlitImageTest,
    ::testing::Values(
        // Every width mod 4: the row's odd byte, word and doublewords, and 3, 0, 3, 2, 1 pad bytes.
        BlitCase{"Width1", 800, 600, 13, 7, 1, 5, {0}},
        BlitCase{"Width4", 800, 600, 13, 7, 4, 5, {0}},
        BlitCase{"Width5", 800, 600, 13, 7, 5, 5, {0}},
        BlitCase{"Width6", 800, 600, 13, 7, 6, 5, {0}},
        BlitCase{"Width7", 800, 600, 13, 7, 7, 5, {0}},
        // Line 81 starts at FD20h: 736 bytes in bank 0, 64 at the start of bank 1.
        BlitCase{"SplitRowAt81", 800, 600, 0, 81, 800, 3, {0, 1, 1}},
        // Rows 0 to 31 fill 8000h to FFFFh of bank 0, row 32 starts bank 1 at offset 0.
        BlitCase{"Width1024EndsBankExactly", 1024, 768, 0, 32, 1024, 40, {0, 1}},
        // Row 0 takes exactly the 736 bytes left at FD20h, with no split; row 1 starts bank 1.
        BlitCase{"RowEndsAtTheBanksEnd", 800, 600, 0, 81, 736, 3, {0, 1}},
        // Row 1 fits in the 736 bytes left at FD20h; row 2 starts at 0040h of bank 1.
        BlitCase{"RowFitsInRestOfBank", 800, 600, 0, 80, 100, 3, {0, 1}},
        // The split falls inside an odd-width row that starts mid-line.
        BlitCase{"OddSplitMidLine", 800, 600, 23, 78, 777, 6, {0, 1, 1}},
        // A whole screen, every bank boundary of 800x600.
        BlitCase{
            "FullScreen", 800, 600, 0, 0, 800, 600, {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(BlitImageEdges, WidthOrHeightZeroDrawsNothing) {
  VideoRig rig(pc::AdapterKind::kVesa, 800, 600);
  ASSERT_TRUE(rig.mode_set);
  const std::vector<std::uint8_t> before = rig.Scribble();
  const std::vector<std::uint8_t> pixels = Picture(8, 8);
  BlitImage(rig.video, 10, 10, 0, 8, pixels);
  // A height of 0 reads no source byte: an empty source is enough.
  BlitImage(rig.video, 10, 10, 8, 0, {});
  EXPECT_EQ(rig.Snapshot(), before);
}

TEST(BlitImageEdges, NothingPastTheScanLineOrTheSourceIsTouched) {
  VideoRig rig(pc::AdapterKind::kVesa, 800, 600);
  ASSERT_TRUE(rig.mode_set);
  const std::vector<std::uint8_t> before = rig.Scribble();
  const std::vector<std::uint8_t> pixels = Picture(10, 4);
  // 10 pixels from x = 795: the 5 that fit on the line are drawn, the rest cut off.
  BlitImage(rig.video, 795, 0, 10, 4, pixels);
  std::vector<std::uint8_t> expected = before;
  for (std::uint32_t row = 0; row < 4; ++row) {
    for (std::uint32_t col = 0; col < 5; ++col)
      expected[row * 800 + 795 + col] = pixels[row * 12 + col];
  }
  EXPECT_EQ(rig.Snapshot(), expected);

  // A source that holds only two whole rows of the four asked for.
  rig.Scribble();
  BlitImage(rig.video, 0, 0, 10, 4, std::span(pixels).first(12 + 10));
  EXPECT_EQ(rig.Snapshot(), Drawn(before, 800, 0, 0, 10, 2, pixels));
}

struct ClearCase {
  std::uint16_t width, height;
  std::vector<std::uint16_t> banks;
};

class ClearScreenTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearScreenTest, ProcessorWritesWholeBanksFromLastDownToZero) {
  const ClearCase& c = GetParam();
  VideoRig rig(pc::AdapterKind::kVesa, c.width, c.height);
  ASSERT_TRUE(rig.mode_set);
  ASSERT_FALSE(rig.video.AcceleratorActive);
  std::vector<std::uint8_t> expected = rig.Scribble();
  ClearScreen(rig.video, 0x1234);  // only the low byte counts
  EXPECT_EQ(rig.banks, c.banks);
  std::fill_n(expected.begin(), c.banks.size() * 65536, 0x34);
  EXPECT_EQ(rig.Snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ClearScreenTest,
    ::testing::Values(ClearCase{800, 600, {7, 6, 5, 4, 3, 2, 1, 0}},
                      ClearCase{640, 480, {4, 3, 2, 1, 0}},
                      ClearCase{1024, 768, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
                      ClearCase{320, 200, {0}}));

TEST(ClearScreenAccelerated, QueuesOneFillAndTheNextBlitWaitsForIt) {
  // The S3 chip is found at 3D4h or 3B4h, as the address select says.
  for (pc::IoAddressing addressing : {pc::IoAddressing::kColour, pc::IoAddressing::kMono}) {
    SCOPED_TRACE(std::string(pc::IoAddressingName(addressing)));
    VideoRig rig(pc::AdapterKind::kVesaS3, 800, 600, true, addressing);
    ASSERT_TRUE(rig.mode_set);
    ASSERT_TRUE(rig.video.AcceleratorActive);
    const std::vector<std::uint8_t> before = rig.Scribble();
    rig.machine->LogPorts(true);

    ClearScreen(rig.video, 9);
    // Nothing went through the window: the engine draws on its own.
    EXPECT_TRUE(rig.banks.empty());
    EXPECT_EQ(rig.Snapshot(), before);
    EXPECT_TRUE(rig.video.S3Pending);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
    for (const auto& write : rig.machine->PortLog()) {
      if (write.word) words.emplace_back(write.port, write.value);
    }
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> fill = {
        {0xA6E8, 9},   {0xBAE8, 0x0027}, {0x86E8, 0},     {0x82E8, 0},
        {0x96E8, 799}, {0xBEE8, 599},    {0x9AE8, 0x40B3}};
    EXPECT_EQ(words, fill);

    const std::vector<std::uint8_t> pixels = Picture(40, 30);
    BlitImage(rig.video, 100, 50, 40, 30, pixels);
    EXPECT_FALSE(rig.video.S3Pending);
    std::vector<std::uint8_t> cleared = before;
    std::fill_n(cleared.begin(), 800 * 600, 9);
    EXPECT_EQ(rig.Snapshot(), Drawn(cleared, 800, 100, 50, 40, 30, pixels));
  }
}

TEST(ClearScreenAccelerated, WithoutTheSyncTheFillOverwritesThePicture) {
  // The S3 chip is found at 3D4h or 3B4h, as the address select says.
  for (pc::IoAddressing addressing : {pc::IoAddressing::kColour, pc::IoAddressing::kMono}) {
    SCOPED_TRACE(std::string(pc::IoAddressingName(addressing)));
    VideoRig rig(pc::AdapterKind::kVesaS3, 800, 600, true, addressing);
    ASSERT_TRUE(rig.mode_set);
    ASSERT_TRUE(rig.video.AcceleratorActive);
    rig.Scribble();
    ClearScreen(rig.video, 9);
    // The same blit with its wait left out.
    rig.video.AcceleratorActive = false;
    const std::vector<std::uint8_t> pixels = Picture(40, 30);
    BlitImage(rig.video, 100, 50, 40, 30, pixels);
    rig.machine->Frame();  // time passes: the engine finishes its fill
    const std::vector<std::uint8_t> after = rig.Snapshot();
    EXPECT_TRUE(std::all_of(after.begin(), after.begin() + 800 * 600,
                            [](std::uint8_t b) { return b == 9; }));
  }
}

}  // namespace
}  // namespace torvex::graphics
