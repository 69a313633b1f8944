// Font loading and character drawing on the emulated video memory.
#include "graphics/text.h"

#include <gtest/gtest.h>

#include <string>

#include "graphics/blit.h"
#include "platform/dos/dos_error.h"
#include "tests/graphics/rig.h"
#include "tests/support/test_support.h"

namespace torvex::graphics {
namespace {

using test::Bytes;
using test::TempDir;
using test::VideoRig;

TEST(GlyphBytes, NibblePairsAreSwappedOnLoading) {
  struct Case {
    std::uint8_t in_file, in_memory;
  };
  for (const Case& c : {Case{0x80, 0x20}, Case{0x01, 0x04}, Case{0xFF, 0xFF}, Case{0xAA, 0xAA},
                        Case{0x55, 0x55}, Case{0xC0, 0x30}, Case{0x18, 0x42}}) {
    EXPECT_EQ(ReorderGlyphByte(c.in_file), c.in_memory) << int(c.in_file);
  }

  TempDir dir;
  Bytes font(2048, 0);
  font[8 * 'A'] = 0x80;
  font[8 * 'A' + 7] = 0x18;
  font[2047] = 0xC0;
  dir.Write("font8x8.fnt", font);
  dos::FileServices files(dir.path());
  TextState text(files);
  ASSERT_TRUE(LoadFont8x8(text));
  EXPECT_EQ(text.Font8x8Table[8 * 'A'], 0x20);
  EXPECT_EQ(text.Font8x8Table[8 * 'A' + 7], 0x42);
  EXPECT_EQ(text.Font8x8Table[2047], 0x30);
  EXPECT_EQ(text.LargeFontLoaded, kNoFont);
}

TEST(FontLoading, MissingFileKeepsTheTableAndShortFileStopsTheRun) {
  TempDir dir;
  dos::FileServices files(dir.path());
  TextState text(files);
  text.Font8x8Table[5] = 0x99;
  EXPECT_FALSE(LoadFont8x8(text));
  EXPECT_FALSE(LoadFont8x14(text));
  EXPECT_EQ(text.Font8x8Table[5], 0x99);
  EXPECT_EQ(text.LargeFontLoaded, kNoFont);

  dir.Write("font8x12.fnt", Bytes(3071, 0));
  try {
    LoadFont8x12(text);
    ADD_FAILURE() << "a short font file must stop the run";
  } catch (const dos::Halt& halt) {
    EXPECT_EQ(halt.error(), dos::DosError::kDiskReadError);
  }
}

TEST(SelectFont, TheTallFontsShareOneTableAndAreReadAgainWhenSwapped) {
  TempDir dir;
  dir.Write("font8x12.fnt", Bytes(3072, 0x80));
  dir.Write("font8x14.fnt", Bytes(3584, 0x01));
  dos::FileServices files(dir.path());
  TextState text(files);

  SelectFont(text, kFont8x12);
  EXPECT_EQ(text.FontHeight, 12);
  EXPECT_EQ(text.LargeFontLoaded, kFont8x12);
  EXPECT_EQ(text.LargeFontTable[0], 0x20);
  SelectFont(text, kFont8x14);
  EXPECT_EQ(text.FontHeight, 14);
  EXPECT_EQ(text.LargeFontTable[0], 0x04);
  dir.Write("font8x12.fnt", Bytes(3072, 0xC0));
  SelectFont(text, kFont8x12);
  EXPECT_EQ(text.LargeFontTable[0], 0x30);  // read a second time
  SelectFont(text, kFont8x8);
  EXPECT_EQ(text.FontHeight, 8);
  EXPECT_EQ(text.GlyphTable, GlyphTableKind::kFont8x8);
  // An unknown kind only changes CurrentFont.
  SelectFont(text, 9);
  EXPECT_EQ(text.FontHeight, 8);
  EXPECT_EQ(text.CurrentFont, 9);
}

class DrawCharTest : public ::testing::Test {
 protected:
  DrawCharTest() : files(dir.path()), text(files), rig(pc::AdapterKind::kVesa, 800, 600) {
    Bytes font(2048, 0);
    // 'L': leftmost pixel on every row but the last, which is full; 'R': the rightmost pixel.
    for (int row = 0; row < 8; ++row) {
      font[8 * 'L' + row] = row == 7 ? 0xFF : 0x80;
      font[8 * 'R' + row] = 0x01;
      font[row] = 0xFF;  // glyph 0 is never looked at
    }
    dir.Write("font8x8.fnt", font);
    EXPECT_TRUE(LoadFont8x8(text));
    EXPECT_TRUE(rig.mode_set);
    before = rig.Scribble();
  }

  // Where the 8x8 cell at (x, y) lands, with pixel (col, row) coloured by `lit`.
  template <typename Lit>
  std::vector<std::uint8_t> WithCell(std::vector<std::uint8_t> memory, std::uint32_t x,
                                     std::uint32_t y, Lit lit) {
    for (std::uint32_t row = 0; row < 8; ++row) {
      for (std::uint32_t col = 0; col < 8; ++col) memory[(y + row) * 800 + x + col] = lit(col, row);
    }
    return memory;
  }

  TempDir dir;
  dos::FileServices files;
  TextState text;
  VideoRig rig;
  std::vector<std::uint8_t> before;
};

TEST_F(DrawCharTest, BitsComeOutLeftToRightAndColoursKeepTheirLowFourBits) {
  // Foreground 30 draws as 14 and background 16 as 0.
  DrawChar(rig.video, text, 16, 2, 'L', 30, 16);
  DrawChar(rig.video, text, 24, 2, 'R', 3, 5);
  std::vector<std::uint8_t> expected = WithCell(before, 16, 2, [](auto col, auto row) {
    return std::uint8_t(col == 0 || row == 7 ? 14 : 0);
  });
  expected =
      WithCell(expected, 24, 2, [](auto col, auto) { return std::uint8_t(col == 7 ? 3 : 5); });
  EXPECT_EQ(rig.Snapshot(), expected);
  EXPECT_EQ(text.CurrentFont, kFont8x8);
}

TEST_F(DrawCharTest, CodeZeroIsASolidBackgroundCell) {
  DrawChar(rig.video, text, 40, 40, 0, 14, 6);
  EXPECT_EQ(rig.Snapshot(), WithCell(before, 40, 40, [](auto, auto) { return std::uint8_t(6); }));
}

TEST_F(DrawCharTest, RowsPastTheBankEndGoToTheNextBank) {
  // Line 81 starts at FD20h of bank 0; rows 1 to 7 lie in bank 1 from 0040h on.
  DrawChar(rig.video, text, 0, 81, 'R', 1, 2);
  EXPECT_EQ(rig.banks, (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(rig.video.CurrentBank, 1);
  EXPECT_EQ(rig.Snapshot(),
            WithCell(before, 0, 81, [](auto col, auto) { return std::uint8_t(col == 7 ? 1 : 2); }));

  // All rows of a cell on lines 74 to 81 are in bank 0, but the line after them is not: bank 1 is
  // selected before the call returns, and the next cell there needs no selection.
  rig.banks.clear();
  DrawChar(rig.video, text, 8, 74, 'L', 1, 2);
  EXPECT_EQ(rig.banks, (std::vector<std::uint16_t>{0, 1}));
  DrawChar(rig.video, text, 8, 90, 'L', 1, 2);
  EXPECT_EQ(rig.banks, (std::vector<std::uint16_t>{0, 1}));
}

TEST_F(DrawCharTest, TextCellsAreEightPixelsApartAndEmptyTextDrawsNothing) {
  DrawText(rig.video, text, 100, 10, "", 1, 2);
  EXPECT_EQ(rig.Snapshot(), before);
  DrawText(rig.video, text, 100, 10, "LRL", 7, 0);
  std::vector<std::uint8_t> expected = before;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const bool left = i != 1;
    expected = WithCell(expected, 100 + 8 * i, 10, [left](auto col, auto row) {
      return std::uint8_t(left ? (col == 0 || row == 7 ? 7 : 0) : (col == 7 ? 7 : 0));
    });
  }
  EXPECT_EQ(rig.Snapshot(), expected);
}

TEST(DrawCharAccelerated, WaitsForAQueuedFill) {
  for (pc::IoAddressing addressing : {pc::IoAddressing::kColour, pc::IoAddressing::kMono}) {
    SCOPED_TRACE(std::string(pc::IoAddressingName(addressing)));
    TempDir dir;
    dos::FileServices files(dir.path());
    TextState text(files);
    VideoRig rig(pc::AdapterKind::kVesaS3, 800, 600, true, addressing);
    ASSERT_TRUE(rig.mode_set);
    ASSERT_TRUE(rig.video.AcceleratorActive);
    ClearScreen(rig.video, 3);
    DrawChar(rig.video, text, 0, 0, 'A', 1, 2);  // no font: a cell of the background colour
    EXPECT_FALSE(rig.video.S3Pending);
    EXPECT_EQ(rig.Memory()[0], 2);
    EXPECT_EQ(rig.Memory()[8], 3);
  }
}

}  // namespace
}  // namespace torvex::graphics
