#include "bmp/bmp_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "library/format_files.h"
#include "library/remap_report.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/support/temp_dir.h"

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

  // Decodes the bytes of a file: 1 when it is read, 0 when refused, -1 when its pixel data runs
  // past its end. `out` gets the remapping's report as ADD prints it.
  int Load(const Bytes& bytes, Picture& picture) {
    Bytes file = bytes;
    result = DecodeBmp(file, palette);
    return Outcome(picture);
  }
  // The same through the file `name`, as ADD reads it.
  int LoadNamed(std::string_view name, Picture& picture) {
    dos::FileServices files(dir.path(), dir.path());
    result = library::ReadBmpFile(files, palette, name);
    return Outcome(picture);
  }
  int Outcome(Picture& picture) {
    dos::Console console(&out);
    library::WriteRemapReport(console, result.remap);
    switch (result.outcome) {
      case LoadOutcome::kLoaded: picture = result.picture; return 1;
      case LoadOutcome::kRefused: return 0;
      case LoadOutcome::kPixelDataPastEnd: return -1;
    }
    return 0;
  }

  test::TempDir dir;
  GamePalette palette;
  std::string out;
  LoadResult result;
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

// A size field of 0, or one below the padded rows (the unpadded size, as some writers put it):
// the rows are read as far as the file holds them, and all of them are remapped.
TEST_F(LoaderTest, PixelDataSizeFieldZeroOrBelowTheRowsTakesTheRowsInTheFile) {
  const IndexedImage image = Image(3, 2, {1, 1, 1, 1, 0, 1}, {0, 9});
  const struct {
    const char* what;
    BmpKind kind;
    std::uint32_t size_field;
  } cases[] = {
      {"8 bits, field 0", BmpKind::kIndexed8, 0},
      {"8 bits, field 6 of 8", BmpKind::kIndexed8, 6},
      {"8 bits, field 1", BmpKind::kIndexed8, 1},
      {"4 bits, field 2 of 8", BmpKind::kIndexed4, 2},
      {"1 bit, field 1 of 8", BmpKind::kIndexed1, 1},
      {"24 bits, field 18 of 24", BmpKind::kTrue24, 18},
  };
  for (const auto& c : cases) {
    Bytes bytes = WriteBmp(image, c.kind);
    test::PutU32At(bytes, 34, c.size_field);
    Picture picture;
    ASSERT_EQ(Load(bytes, picture), 1) << c.what;
    EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{9, 0, 9, 0, 9, 9, 9, 0})) << c.what;
  }
  // The rows must still be in the file.
  BmpFile short_rows{
      .width = 3, .height = 2, .colors = {GameColor(0)}, .pixels = Bytes(6, 0), .size_field = 6};
  Picture picture;
  EXPECT_EQ(Load(test::EncodeBmp(short_rows), picture), 0);
}

TEST_F(LoaderTest, PixelDataRunningPastTheFileIsToldApart) {
  for (std::uint32_t declared : {9u, 0xFFFFFFFFu, 0x80000000u}) {
    out.clear();
    BmpFile bmp{.width = 3,
                .height = 2,
                .colors = {GameColor(0)},
                .pixels = Bytes(8, 0),
                .size_field = declared};
    Picture picture;
    EXPECT_EQ(Load(test::EncodeBmp(bmp), picture), -1) << declared;
    EXPECT_EQ(result.pixel_data_end, 54 + 4 + std::int64_t{declared});
    EXPECT_EQ(result.file_size, 54 + 4 + 8);
    EXPECT_EQ(out, "");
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
  BmpFile v4{
      .header_size = 108, .width = 3, .height = 2, .colors = {GameColor(0)}, .pixels = Bytes(8, 0)};
  BmpFile v5 = v4;
  v5.header_size = 124;
  BmpFile bitfields{.width = 3, .height = 2, .bits = 32, .compression = 3, .pixels = Bytes(24, 0)};
  BmpFile sixteen{.width = 3, .height = 2, .bits = 16, .pixels = Bytes(16, 0)};
  BmpFile rle_top_down{
      .width = 3, .height = -2, .compression = 1, .colors = {GameColor(0)}, .pixels = {0, 1}};
  BmpFile rle_wrong_depth{.width = 3,
                          .height = 2,
                          .bits = 4,
                          .compression = 1,
                          .colors = {GameColor(0)},
                          .pixels = {0, 1}};
  BmpFile too_big{.width = 256, .height = 256, .colors = {GameColor(0)}, .pixels = Bytes(65536, 0)};
  BmpFile short_rows{.width = 3, .height = 2, .colors = {GameColor(0)}, .pixels = Bytes(7, 0)};
  BmpFile negative_width{.width = -3, .height = 2, .colors = {GameColor(0)}, .pixels = Bytes(8, 0)};
  // Read by the low 16 bits of their width these would be pictures of 0 and of 3 pixels' width.
  BmpFile width_65536{
      .width = 65536, .height = 1, .colors = {GameColor(0)}, .pixels = Bytes(65536, 0)};
  BmpFile width_65539{.width = 65539, .height = 2, .colors = {GameColor(0)}, .pixels = Bytes(8, 0)};
  Bytes far_offset = good;
  far_offset[12] = 0x01;  // pixel-data offset 65536 + 1078 in a small file
  auto signed_as = [](std::initializer_list<std::uint8_t> first) {
    Bytes bytes(first);
    bytes.resize(64, 0);
    return bytes;
  };
  BmpFile compression_4{.width = 3, .height = 2, .compression = 4, .pixels = Bytes(8, 0)};
  using R = RefusalReason;
  struct Case {
    const char* what;
    Bytes bytes;
    Refusal why;  // a value or limit of 0 is not compared
  } cases[] = {
      {"ten bytes", Bytes(good.begin(), good.begin() + 10), {R::kFileHeaderCut}},
      {"empty", {}, {R::kFileHeaderCut}},
      {"signature", with(0, 'X'), {R::kNoBmpSignature, 'X' | 'M' << 8}},
      {"a PNG file", signed_as({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), {R::kPngSignature}},
      {"a GIF file", signed_as({'G', 'I', 'F', '8', '9', 'a'}), {R::kGifSignature}},
      {"a JPEG file", signed_as({0xFF, 0xD8, 0xFF, 0xE0}), {R::kJpegSignature}},
      {"offset below 14", with(10, 13), {R::kPixelOffset, 13}},
      {"offset past the end", with(11, 0x40), {R::kPixelOffset, 0x4000 + 70}},
      {"far offset", far_offset, {R::kPixelOffset, 65536 + 70}},
      {"108-byte header", test::EncodeBmp(v4), {R::kHeaderVersion, 108}},
      {"124-byte header", test::EncodeBmp(v5), {R::kHeaderVersion, 124}},
      {"header size 41", with(14, 41), {R::kHeaderVersion, 41}},
      {"compression 3", test::EncodeBmp(bitfields), {R::kBitFields}},
      {"compression 4", test::EncodeBmp(compression_4), {R::kCompression, 4}},
      {"16 bits per pixel", test::EncodeBmp(sixteen), {R::kPixelFormat, 16}},
      {"top-down RLE", test::EncodeBmp(rle_top_down), {R::kTopDownRunLength}},
      {"RLE8 at 4 bits", test::EncodeBmp(rle_wrong_depth), {R::kPixelFormat, 4}},
      {"64 KB picture", test::EncodeBmp(too_big), {R::kTooLarge, 65536, 65536}},
      {"rows beyond the pixel data", test::EncodeBmp(short_rows), {R::kRowsBeyondData, 8, 7}},
      {"negative width", test::EncodeBmp(negative_width), {R::kWidth, -3}},
      {"width 65536", test::EncodeBmp(width_65536), {R::kWidth, 65536}},
      {"width 65539", test::EncodeBmp(width_65539), {R::kWidth, 65539}},
  };
  for (const Case& c : cases) {
    out.clear();
    Picture picture;
    EXPECT_EQ(Load(c.bytes, picture), 0) << c.what;
    EXPECT_TRUE(picture.pixels.empty()) << c.what;
    EXPECT_EQ(out, "") << c.what;
    EXPECT_EQ(result.refusal.reason, c.why.reason) << c.what;
    if (c.why.value != 0) {
      EXPECT_EQ(result.refusal.value, c.why.value) << c.what;
    }
    if (c.why.limit != 0) {
      EXPECT_EQ(result.refusal.limit, c.why.limit) << c.what;
    }
  }
  Picture picture;
  EXPECT_EQ(LoadNamed("MISSING.BMP", picture), 0);
  EXPECT_EQ(result.refusal.reason, R::kCannotOpen);
}

// The header parser works on bytes alone: both header kinds come out in the same terms, and a
// colour table that the pixel-data offset cuts is cut in the header too.
TEST(ParseBmpHeaderTest, BothHeaderKindsInTheTermsOfTheWindowsHeader) {
  IndexedImage image = Image(5, 3, Bytes(15, 1), {0, 40, 41});
  const Bytes windows = WriteBmp(image, BmpKind::kIndexed4, /*top_down=*/true);
  const Bytes os2 = WriteBmp(image, BmpKind::kOs2Indexed4);
  const HeaderResult w = ParseBmpHeader(windows);
  const HeaderResult o = ParseBmpHeader(os2);
  ASSERT_TRUE(w.ok);
  ASSERT_TRUE(o.ok);
  EXPECT_FALSE(w.header.os2);
  EXPECT_TRUE(o.header.os2);
  EXPECT_EQ(w.header.width, 5);
  EXPECT_EQ(w.header.height, -3);
  EXPECT_EQ(o.header.height, 3);
  EXPECT_EQ(w.header.bits, 4);
  EXPECT_EQ(o.header.bits, 4);
  EXPECT_EQ(w.header.pixel_offset, 14 + 40 + 3 * 4);
  EXPECT_EQ(o.header.pixel_offset, 14 + 12 + 3 * 3);
  EXPECT_EQ(w.header.image_size, 12);
  EXPECT_EQ(o.header.image_size, 12);
  EXPECT_EQ(w.header.colors, o.header.colors);
  EXPECT_EQ(w.header.colors[4 + 2], GameColor(40).r);

  // The offset points into the colour table: the entries from there on are not colours.
  Bytes cut = windows;
  test::PutU32At(cut, 10, 14 + 40 + 2 * 4);
  const HeaderResult c = ParseBmpHeader(cut);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.header.colors[4 + 2], GameColor(40).r);
  EXPECT_EQ(c.header.colors[8 + 2], 0);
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
  BmpFile bmp{.width = 3,
              .height = 2,
              .colors = image.colors,
              .pixels = test::StoreRows(image, 8),
              .gap = 3000};
  Picture picture;
  ASSERT_EQ(Load(test::EncodeBmp(bmp), picture), 1);
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{30, 20, 10, 0, 10, 20, 30, 0}));

  // An OS/2 file declaring 65536 colours takes 256 of them.
  BmpFile os2{.header_size = 12,
              .width = 3,
              .height = 2,
              .bits = 16,
              .colors = std::vector<Rgb>(256, GameColor(3)),
              .pixels = Bytes(8, 1)};
  EXPECT_EQ(Load(test::EncodeBmp(os2), picture), 0);
}

// A picture of `colours` colours (2 or 16) that every kind of file must give alike: stretches of
// colour 0 inside a row and across row ends both ways (for the deltas), a row of two alternating
// colours, runs and single pixels, and a top row of colour 0 left to the end of picture.
IndexedImage KindsImage(int width, int colours) {
  constexpr int kHeight = 6;
  std::vector<std::uint8_t> indices;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = 0;
      switch (y) {
        case 0: v = 0; break;
        case 1: v = x % 2 == 0 ? 5 : 3; break;
        case 2: v = x < width / 2 ? 9 : 0; break;
        case 3: v = x < width / 2 ? 0 : (x * 3 + 1) % 16; break;
        case 4: v = x < width / 3 ? (x * 5 + 2) % 15 + 1 : 0; break;
        default: v = x >= 2 && x < 5 ? 0 : (x * 7 + 2) % 16; break;
      }
      indices.push_back(static_cast<std::uint8_t>(v % colours));
    }
  }
  std::vector<int> game;
  for (int j = 0; j < colours; ++j) game.push_back(j == 0 ? 0 : 11 * j);
  return Image(width, kHeight, std::move(indices), game);
}

// One picture with every kind of file that holds it: each must give the same bytes. The widths
// are those where rounding a row's bytes down instead of up shows at 1 and 4 bits.
TEST_F(LoaderTest, EveryKindOfFileGivesTheSamePicture) {
  struct Kind {
    BmpKind kind;
    bool top_down;
    int most_colours;
  };
  const Kind kinds[] = {{BmpKind::kIndexed8, false, 256},   {BmpKind::kIndexed8, true, 256},
                        {BmpKind::kIndexed4, false, 16},    {BmpKind::kIndexed4, true, 16},
                        {BmpKind::kIndexed1, false, 2},     {BmpKind::kIndexed1, true, 2},
                        {BmpKind::kRle8, false, 256},       {BmpKind::kRle4, false, 16},
                        {BmpKind::kRle8Deltas, false, 256}, {BmpKind::kRle4Deltas, false, 16},
                        {BmpKind::kTrue24, false, 256},     {BmpKind::kTrue24, true, 256},
                        {BmpKind::kTrue32, false, 256},     {BmpKind::kOs2Indexed8, false, 256},
                        {BmpKind::kOs2Indexed4, false, 16}, {BmpKind::kOs2Indexed1, false, 2},
                        {BmpKind::kOs2True24, false, 256}};
  for (int width : {1, 7, 9, 33}) {
    for (int colours : {2, 16}) {
      const IndexedImage image = KindsImage(width, colours);
      const int stride = (width + 3) & ~3;
      Bytes expected;
      for (int row = image.height - 1; row >= 0; --row) {
        for (int x = 0; x < stride; ++x) {
          expected.push_back(x < width ? image.colors[image.At(x, row)].r : 0);
        }
      }
      for (const Kind& k : kinds) {
        if (k.most_colours < colours) continue;
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(k.kind)) +
                     (k.top_down ? " top-down" : "") + ", width " + std::to_string(width) + ", " +
                     std::to_string(colours) + " colours");
        Picture picture;
        ASSERT_EQ(Load(WriteBmp(image, k.kind, k.top_down), picture), 1);
        EXPECT_EQ(picture.Width, width);
        EXPECT_EQ(picture.Height, image.height);
        EXPECT_EQ(picture.pixels, expected);
        EXPECT_EQ(out, "");
      }
    }
  }
}

// What a run-length stream is made of, packet by packet.
struct RlePackets {
  int two_colour_runs = 0;
  int deltas_in_a_row = 0;
  int deltas_up = 0;
  int ends_of_line = 0;
  bool ends_with_end_of_picture = false;
};
RlePackets CountPackets(const Bytes& data, unsigned bits) {
  RlePackets packets;
  for (std::size_t at = 0; at + 1 < data.size();) {
    const std::uint8_t count = data[at];
    const std::uint8_t value = data[at + 1];
    at += 2;
    packets.ends_with_end_of_picture = count == 0 && value == 1 && at == data.size();
    if (count > 0) {
      if (bits == 4 && (value >> 4) != (value & 0x0F)) ++packets.two_colour_runs;
    } else if (value == 0) {
      ++packets.ends_of_line;
    } else if (value == 2) {
      ++(data[at + 1] > 0 ? packets.deltas_up : packets.deltas_in_a_row);
      at += 2;
    } else if (value > 2) {
      const std::size_t bytes = bits == 8 ? value : (value + 1u) / 2;
      at += bytes + bytes % 2;
    }
  }
  return packets;
}

// The run-length forms the writer makes of the picture above use every escape the reader knows.
TEST(BmpWriterTest, TheRunLengthFormsUseDeltasAndTwoColourRuns) {
  const IndexedImage image = KindsImage(33, 16);
  for (unsigned bits : {8u, 4u}) {
    SCOPED_TRACE(bits);
    const RlePackets plain = CountPackets(test::StoreRle(image, bits), bits);
    EXPECT_EQ(plain.two_colour_runs + plain.deltas_in_a_row + plain.deltas_up, 0);
    EXPECT_EQ(plain.ends_of_line, image.height);
    const RlePackets rich =
        CountPackets(test::StoreRle(image, bits, {.two_colour_runs = true, .deltas = true}), bits);
    EXPECT_EQ(rich.two_colour_runs > 0, bits == 4);
    EXPECT_GT(rich.deltas_in_a_row, 0);
    EXPECT_GT(rich.deltas_up, 0);
    // The second row from the bottom ends in a delta, the top one in the end of picture.
    EXPECT_EQ(rich.ends_of_line, image.height - 2);
    EXPECT_TRUE(rich.ends_with_end_of_picture);
  }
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
      BmpFile bmp{.width = 3,
                  .height = 2,
                  .bits = bits,
                  .compression = bits == 8 ? 1u : 2u,
                  .colors = {GameColor(0), GameColor(1)},
                  .pixels = c.data};
      Picture picture;
      ASSERT_EQ(Load(test::EncodeBmp(bmp), picture), 1) << c.what;
      EXPECT_EQ(picture.pixels.size(), 8u) << c.what;
    }
  }
}

}  // namespace
}  // namespace torvex::bmp
