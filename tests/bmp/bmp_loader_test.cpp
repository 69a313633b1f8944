#include "bmp/bmp_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex::bmp {
namespace {

using test::BmpFile;
using test::BmpKind;
using test::Bytes;
using test::IndexedImage;
using test::Rgb;
using test::WriteBmp;

// The game palette of these tests: entry 0 black, every other entry a colour of its own.
Rgb GameColor(int i) {
  if (i == 0) return {0, 0, 0};
  return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3),
          static_cast<std::uint8_t>(255 - i)};
}

class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() {
    palette.PaletteCount = 256;
    for (int i = 0; i < 256; ++i) {
      Rgb c = GameColor(i);
      palette.entries[i] = {c.b, c.g, c.r, 0};
    }
  }

  // Loads `bytes` as a file; -1 when the run was stopped.
  int Load(const Bytes& bytes, Picture& picture) {
    dir.Write("PIC.BMP", bytes);
    return LoadNamed("PIC.BMP", picture);
  }
  int LoadNamed(std::string_view name, Picture& picture) {
    dos::FileServices files(dir.path(), dir.path());
    dos::Console console(&out);
    try {
      return LoadBmp(files, console, palette, name, picture) ? 1 : 0;
    } catch (const dos::Halt& halt) {
      stop = halt;
      return -1;
    }
  }

  test::TempDir dir;
  GamePalette palette;
  std::string out;
  std::optional<dos::Halt> stop;
};

// An image whose colour j is game colour `game[j]`, pixel values given top row first.
IndexedImage Image(int width, int height, std::vector<std::uint8_t> indices,
                   const std::vector<int>& game) {
  IndexedImage image{width, height, std::move(indices), {}};
  for (int g : game) image.colors.push_back(GameColor(g));
  return image;
}

TEST_F(LoaderTest, ThreeByTwoGivesTwoPaddedRowsBottomFirst) {
  // Top row: colours 1 2 3, bottom row: 3 2 1; colour j is game entry 10 * j.
  IndexedImage image = Image(3, 2, {1, 2, 3, 3, 2, 1}, {0, 10, 20, 30});
  Picture picture;
  ASSERT_EQ(Load(WriteBmp(image, BmpKind::kIndexed8), picture), 1);
  EXPECT_EQ(picture.Width, 3);
  EXPECT_EQ(picture.Height, 2);
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{30, 20, 10, 0, 10, 20, 30, 0}));
  EXPECT_EQ(out, "");
}

TEST_F(LoaderTest, RowsAreRoundedUpToFourBytes) {
  for (auto [width, size] : {std::pair{4, 8u}, std::pair{5, 16u}, std::pair{1, 8u}}) {
    IndexedImage image = Image(width, 2, std::vector<std::uint8_t>(width * 2, 1), {0, 5});
    Picture picture;
    ASSERT_EQ(Load(WriteBmp(image, BmpKind::kIndexed8), picture), 1) << width;
    EXPECT_EQ(picture.pixels.size(), size) << width;
    EXPECT_EQ(RoundUp4(static_cast<std::uint32_t>(width)) * 2, size);
  }
}

TEST_F(LoaderTest, PixelDataSizeFieldZeroTakesTheRestOfTheFile) {
  BmpFile bmp{.width = 3, .height = 2, .colors = {GameColor(0), GameColor(9)},
              .pixels = {1, 1, 1, 0, 1, 0, 1, 0}, .size_field = 0};
  Picture picture;
  ASSERT_EQ(Load(test::EncodeBmp(bmp), picture), 1);
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{9, 9, 9, 0, 9, 0, 9, 0}));
}

TEST_F(LoaderTest, PixelDataRunningPastTheFileStopsWithFileTooSmall) {
  for (std::uint32_t declared : {9u, 0xFFFFFFFFu, 0x80000000u}) {
    out.clear();
    stop.reset();
    BmpFile bmp{.width = 3, .height = 2, .colors = {GameColor(0)},
                .pixels = Bytes(8, 0), .size_field = declared};
    Picture picture;
    EXPECT_EQ(Load(test::EncodeBmp(bmp), picture), -1) << declared;
    ASSERT_TRUE(stop.has_value());
    EXPECT_FALSE(stop->is_run_time_error());
    EXPECT_EQ(out, "File too small!\n");
    EXPECT_TRUE(picture.pixels.empty());
  }
}

TEST_F(LoaderTest, FilesThatAreNotReadAnswerFalse) {
  IndexedImage image = Image(3, 2, {1, 2, 3, 3, 2, 1}, {0, 10, 20, 30});
  Bytes good = WriteBmp(image, BmpKind::kIndexed8);
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes bytes = good;
    bytes[at] = value;
    return bytes;
  };
  BmpFile v4{.header_size = 108, .width = 3, .height = 2, .colors = {GameColor(0)},
             .pixels = Bytes(8, 0)};
  BmpFile v5 = v4;
  v5.header_size = 124;
  BmpFile bitfields{.width = 3, .height = 2, .bits = 32, .compression = 3,
                    .pixels = Bytes(24, 0)};
  BmpFile sixteen{.width = 3, .height = 2, .bits = 16, .pixels = Bytes(16, 0)};
  BmpFile rle_top_down{.width = 3, .height = -2, .compression = 1, .colors = {GameColor(0)},
                       .pixels = {0, 1}};
  BmpFile rle_wrong_depth{.width = 3, .height = 2, .bits = 4, .compression = 1,
                          .colors = {GameColor(0)}, .pixels = {0, 1}};
  BmpFile too_big{.width = 256, .height = 256, .colors = {GameColor(0)}, .pixels = Bytes(16, 0)};
  BmpFile short_rows{.width = 3, .height = 2, .colors = {GameColor(0)}, .pixels = Bytes(7, 0)};
  BmpFile negative_width{.width = -3, .height = 2, .colors = {GameColor(0)},
                         .pixels = Bytes(8, 0)};
  Bytes far_offset = good;
  far_offset[12] = 0x01;  // pixel-data offset 65536 + 1078 in a small file
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"ten bytes", Bytes(good.begin(), good.begin() + 10)},
      {"empty", {}},
      {"signature", with(0, 'X')},
      {"offset below 14", with(10, 13)},
      {"offset past the end", with(11, 0x40)},
      {"far offset", far_offset},
      {"108-byte header", test::EncodeBmp(v4)},
      {"124-byte header", test::EncodeBmp(v5)},
      {"header size 41", with(14, 41)},
      {"compression 3", test::EncodeBmp(bitfields)},
      {"16 bits per pixel", test::EncodeBmp(sixteen)},
      {"top-down RLE", test::EncodeBmp(rle_top_down)},
      {"RLE8 at 4 bits", test::EncodeBmp(rle_wrong_depth)},
      {"64 KB picture", test::EncodeBmp(too_big)},
      {"rows beyond the pixel data", test::EncodeBmp(short_rows)},
      {"negative width", test::EncodeBmp(negative_width)},
  };
  for (const Case& c : cases) {
    out.clear();
    Picture picture;
    EXPECT_EQ(Load(c.bytes, picture), 0) << c.what;
    EXPECT_TRUE(picture.pixels.empty()) << c.what;
    EXPECT_EQ(out, "") << c.what;
  }
  Picture picture;
  EXPECT_EQ(LoadNamed("MISSING.BMP", picture), 0);
}

TEST_F(LoaderTest, Os2HeaderGivesTheSamePictureAsWindows) {
  std::vector<int> game(256);
  for (int j = 0; j < 256; ++j) game[j] = 255 - j;
  std::vector<std::uint8_t> indices;
  for (int i = 0; i < 5 * 3; ++i) indices.push_back(static_cast<std::uint8_t>(i * 17));
  IndexedImage image = Image(5, 3, indices, game);
  Picture windows;
  Picture os2;
  ASSERT_EQ(Load(WriteBmp(image, BmpKind::kIndexed8), windows), 1);
  ASSERT_EQ(Load(WriteBmp(image, BmpKind::kOs2Indexed8), os2), 1);
  EXPECT_EQ(os2.pixels, windows.pixels);
  EXPECT_EQ(os2.Width, 5);
  EXPECT_EQ(os2.Height, 3);
  EXPECT_EQ(windows.pixels[0], 255 - 10 * 17);  // bottom row first
}

TEST_F(LoaderTest, ColoursTheFileDoesNotGiveAreBlack) {
  IndexedImage image = Image(3, 1, {1, 200, 2}, {4, 5, 6});
  Picture picture;
  ASSERT_EQ(Load(WriteBmp(image, BmpKind::kIndexed8), picture), 1);
  // The padding byte is colour 0 of the file, so it becomes game entry 4.
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{5, 0, 6, 4}));
  EXPECT_EQ(out, "");

  // Without black in the game palette, each unused one is reported, the used one is fitted.
  palette.entries[0] = {1, 1, 1, 0};
  out.clear();
  ASSERT_EQ(Load(WriteBmp(image, BmpKind::kIndexed8), picture), 1);
  EXPECT_EQ(out.find("**- Unable to MAP color #200 [0/0/0]\n    Mapped in best-fit #0[1/1/1]\n"),
            out.find("**- Unable to MAP"));
  EXPECT_NE(out.find("**- Bogus color #3(r=0,g=0,b=0) remapped to black.\n"), std::string::npos);
  EXPECT_EQ(out.find("Bogus color #200"), std::string::npos);
}

TEST_F(LoaderTest, AGapBeforeThePixelsIsCutToTheInfoBlock) {
  IndexedImage image = Image(3, 2, {1, 2, 3, 3, 2, 1}, {0, 10, 20, 30});
  BmpFile bmp{.width = 3, .height = 2, .colors = image.colors,
              .pixels = test::StoreRows(image, 8), .gap = 3000};
  Picture picture;
  ASSERT_EQ(Load(test::EncodeBmp(bmp), picture), 1);
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{30, 20, 10, 0, 10, 20, 30, 0}));

  // An OS/2 file declaring 65536 colours takes 256 of them.
  BmpFile os2{.header_size = 12, .width = 3, .height = 2, .bits = 16,
              .colors = std::vector<Rgb>(256, GameColor(3)), .pixels = Bytes(8, 1)};
  EXPECT_EQ(Load(test::EncodeBmp(os2), picture), 0);
}

// One picture with every kind of file that holds it: each must give the same bytes.
TEST_F(LoaderTest, EveryKindOfFileGivesTheSamePicture) {
  std::vector<std::uint8_t> indices;
  const int width = 7;
  const int height = 5;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Runs and single pixels alike, so the run-length forms use both of their packet kinds.
      indices.push_back(static_cast<std::uint8_t>(y == 2 ? 9 : (x * 3 + y) % 16));
    }
  }
  IndexedImage image = Image(width, height, indices,
                             {0, 11, 22, 33, 44, 55, 66, 77, 88, 99, 111, 122, 133, 144, 155, 166});
  Bytes expected;
  for (int row = height - 1; row >= 0; --row) {
    for (int x = 0; x < 8; ++x) {
      expected.push_back(x < width ? static_cast<std::uint8_t>(
                                         image.colors[image.At(x, row)].r)
                                   : 0);
    }
  }
  const std::pair<BmpKind, bool> kinds[] = {
      {BmpKind::kIndexed8, false}, {BmpKind::kIndexed8, true},  {BmpKind::kIndexed4, false},
      {BmpKind::kIndexed4, true},  {BmpKind::kRle8, false},     {BmpKind::kRle4, false},
      {BmpKind::kTrue24, false},   {BmpKind::kTrue24, true},    {BmpKind::kTrue32, false},
      {BmpKind::kOs2Indexed8, false}, {BmpKind::kOs2True24, false}};
  for (auto [kind, top_down] : kinds) {
    Picture picture;
    ASSERT_EQ(Load(WriteBmp(image, kind, top_down), picture), 1)
        << static_cast<int>(kind) << top_down;
    EXPECT_EQ(picture.Width, width);
    EXPECT_EQ(picture.Height, height);
    EXPECT_EQ(picture.pixels, expected) << static_cast<int>(kind) << " top-down " << top_down;
  }
  EXPECT_EQ(out, "");
}

TEST_F(LoaderTest, OneBitPictures) {
  IndexedImage image = Image(11, 3, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1,  //
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  //
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                             {7, 200});
  Picture picture;
  ASSERT_EQ(Load(WriteBmp(image, BmpKind::kIndexed1), picture), 1);
  ASSERT_EQ(picture.pixels.size(), 36u);
  EXPECT_EQ(picture.pixels[0], 200);  // bottom row first
  EXPECT_EQ(picture.pixels[10], 7);
  EXPECT_EQ(picture.pixels[11], 7);  // padding is colour 0
  EXPECT_EQ(picture.pixels[24], 200);
  EXPECT_EQ(picture.pixels[25], 7);
}

TEST_F(LoaderTest, TrueColourFitsEachDistinctColourOnceWithOneSummaryLine) {
  IndexedImage image = Image(4, 2, {0, 1, 2, 2, 1, 1, 2, 2}, {0, 40, 41});
  image.colors[1] = {40, 121, 215};  // one away from game colour 40 (40, 120, 215)
  image.colors[2] = {41, 123, 214};  // game colour 41 exactly
  Picture picture;
  ASSERT_EQ(Load(WriteBmp(image, BmpKind::kTrue24), picture), 1);
  EXPECT_EQ(out, "**- Unable to MAP 1 of 3 colors exactly; mapped in best-fit.\n");
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{40, 40, 41, 41, 0, 40, 41, 41}));
}

TEST_F(LoaderTest, DamagedRunLengthDataStaysInsideThePicture) {
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"run past the row", {255, 1, 0, 1}},
      {"delta far away", {0, 2, 200, 200, 5, 1, 0, 1}},
      {"delta cut short", {0, 2, 1}},
      {"absolute run cut short", {0, 200, 1, 1}},
      {"no end at all", {3, 1, 0, 0, 3, 1, 0, 0, 3, 1, 0, 0, 3, 1}},
      {"lone byte", {7}},
  };
  for (const Case& c : cases) {
    for (std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{4}}) {
      BmpFile bmp{.width = 3, .height = 2, .bits = bits,
                  .compression = bits == 8 ? 1u : 2u,
                  .colors = {GameColor(0), GameColor(1)}, .pixels = c.data};
      Picture picture;
      ASSERT_EQ(Load(test::EncodeBmp(bmp), picture), 1) << c.what;
      EXPECT_EQ(picture.pixels.size(), 8u) << c.what;
    }
  }
}

}  // namespace
}  // namespace torvex::bmp
