#include "bmp/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "library/format_files.h"
#include "library/remap_report.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/support/temp_dir.h"

namespace torvex::bmp {
namespace {

using test::PaletteFile;
using test::Rgb;

class PaletteTest : public ::testing::Test {
 protected:
  // Loads QARVGA.PAL from the test directory and lists it to PAL.TXT, as ADD does; the run-time
  // error code, or -1 for a count refused.
  int Load() {
    dos::FileServices files(dir.path(), dir.path());
    try {
      load = library::ReadGamePalette(files, palette);
      if (load.ok) library::WritePaletteListing(files, palette);
    } catch (const dos::Halt& halt) {
      return halt.is_run_time_error() ? halt.exit_code() : -2;
    }
    return load.ok ? 0 : -1;
  }
  std::string Text(std::string_view name) {
    test::Bytes bytes = dir.Read(name);
    return std::string(bytes.begin(), bytes.end());
  }

  test::TempDir dir;
  GamePalette palette;
  GamePaletteLoad load;
};

std::string Line(int i, const Rgb& c) {
  char line[64];
  std::snprintf(line, sizeof line, "%4d%6d%6d%6d\r\n", i, c.r, c.g, c.b);
  return line;
}

TEST_F(PaletteTest, ListsEveryEntryOfAFullPaletteIn22CharacterLines) {
  std::vector<Rgb> entries;
  for (int i = 0; i < 256; ++i) {
    entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7)});
  }
  dir.Write("QARVGA.PAL", PaletteFile(entries));
  ASSERT_EQ(Load(), 0);
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += Line(i, entries[i]);
  std::string listing = Text("PAL.TXT");
  EXPECT_EQ(listing, expected);
  EXPECT_EQ(listing.size(), 256u * 24);
  EXPECT_EQ(listing.substr(0, 24), "   0     0   255     0\r\n");
  EXPECT_EQ(palette.PaletteCount, 256);
  EXPECT_EQ(palette.entries[255].red, 255);
  EXPECT_EQ(palette.entries[255].green, 0);
  EXPECT_EQ(palette.entries[255].blue, (255 * 7) & 0xFF);
  EXPECT_EQ(load.declared_count, 256);
}

TEST_F(PaletteTest, ShortPaletteListsOnlyItsEntriesAndIgnoresWhatFollows) {
  std::vector<Rgb> entries = {{1, 2, 3},    {0, 0, 0},    {9, 9, 9},
                              {10, 20, 30}, {40, 50, 60}, {252, 84, 0}};
  test::Bytes file = PaletteFile(entries);
  file.insert(file.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // trailing bytes are not read
  dir.Write("QARVGA.PAL", file);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Text("PAL.TXT"),
            "   0     1     2     3\r\n"
            "   1     0     0     0\r\n"
            "   2     9     9     9\r\n"
            "   3    10    20    30\r\n"
            "   4    40    50    60\r\n"
            "   5   252    84     0\r\n");
  EXPECT_EQ(palette.PaletteCount, 6);
  EXPECT_EQ(palette.entries[6].red, 0);  // the rest of the table stays zero
}

TEST_F(PaletteTest, LoadingTwiceRewritesTheSameListing) {
  dir.Write("QARVGA.PAL", PaletteFile({{1, 2, 3}, {4, 5, 6}}));
  dir.WriteText("PAL.TXT", std::string(500, 'x'));
  ASSERT_EQ(Load(), 0);
  std::string first = Text("PAL.TXT");
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Text("PAL.TXT"), first);
  EXPECT_EQ(first.size(), 48u);
}

TEST_F(PaletteTest, FileErrorsAreRunTimeErrors) {
  EXPECT_EQ(Load(), 2);  // missing
  dir.Write("QARVGA.PAL", {0x03});
  EXPECT_EQ(Load(), 100);  // no whole count
  dir.Write("QARVGA.PAL", PaletteFile({{1, 2, 3}, {4, 5, 6}}, 3));
  EXPECT_EQ(Load(), 100);  // fewer entries than the count
  EXPECT_FALSE(dir.Exists("PAL.TXT"));
  dir.Write("QARVGA.PAL", PaletteFile({{1, 2, 3}}));
  std::filesystem::create_directory(dir / "PAL.TXT");
  EXPECT_GT(Load(), 0);  // PAL.TXT cannot be created
}

TEST_F(PaletteTest, CountOutsideOneTo256IsRefusedBeforeReadingTheTable) {
  for (std::uint16_t count : {std::uint16_t{0}, std::uint16_t{257}, std::uint16_t{65535}}) {
    std::vector<Rgb> entries(300, Rgb{7, 7, 7});
    dir.Write("QARVGA.PAL", PaletteFile(entries, count));
    EXPECT_EQ(Load(), -1) << count;
    EXPECT_EQ(load.declared_count, count);
    EXPECT_FALSE(dir.Exists("PAL.TXT"));
    EXPECT_EQ(palette.PaletteCount, 0);
  }
}

// Remapping: a game palette and a picture colour table, both given as colours.
class RemapTest : public ::testing::Test {
 protected:
  void SetGame(const std::vector<Rgb>& entries) {
    game = {};
    game.PaletteCount = static_cast<std::uint16_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      game.entries[i] = {entries[i].b, entries[i].g, entries[i].r, 0};
    }
  }
  void SetColor(std::size_t i, Rgb c) {
    table[i * 4] = c.b;
    table[i * 4 + 1] = c.g;
    table[i * 4 + 2] = c.r;
  }
  std::string Remap(std::vector<std::uint8_t>& pixels) {
    std::string out;
    dos::Console console(&out);
    library::WriteRemapReport(console, RemapToGamePalette(game, ColorTable(table), pixels));
    return out;
  }

  GamePalette game;
  std::array<std::uint8_t, kColorTableSize> table{};
};

TEST_F(RemapTest, BlackMapsToTheLowestBlackSilently) {
  SetGame({{0, 0, 0}, {9, 9, 9}, {1, 1, 1}, {50, 50, 50}, {3, 3, 3}, {0, 0, 0}});
  SetColor(1, {50, 50, 50});
  std::vector<std::uint8_t> pixels = {0, 1, 0, 1, 200};
  EXPECT_EQ(Remap(pixels), "");
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 3, 0, 3, 0}));
}

TEST_F(RemapTest, EqualDistancesKeepTheLowestIndexAndReportBothLines) {
  std::vector<Rgb> entries(12, Rgb{200, 0, 200});
  entries[0] = {0, 0, 0};
  entries[7] = {13, 10, 10};
  entries[9] = {10, 10, 7};
  SetGame(entries);
  SetColor(3, {10, 10, 10});
  std::vector<std::uint8_t> pixels = {3, 0, 3};
  EXPECT_EQ(Remap(pixels),
            "**- Unable to MAP color #3 [10/10/10]\n"
            "    Mapped in best-fit #7[13/10/10]\n");
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{7, 0, 7}));
}

TEST_F(RemapTest, TheExampleColourSeventeen) {
  std::vector<Rgb> entries(43, Rgb{0, 0, 0});
  entries[42] = {198, 101, 52};
  SetGame(entries);
  SetColor(17, {200, 100, 50});
  std::vector<std::uint8_t> pixels = {17};
  EXPECT_EQ(Remap(pixels),
            "**- Unable to MAP color #17 [200/100/50]\n"
            "    Mapped in best-fit #42[198/101/52]\n");
  EXPECT_EQ(pixels[0], 42);
}

TEST_F(RemapTest, AColourOnlyPaddingUsesCountsAsUsed) {
  SetGame({{0, 0, 0}, {100, 100, 100}});
  SetColor(5, {90, 90, 90});
  // Width 3: the fourth byte of each row is padding.
  std::vector<std::uint8_t> pixels = {0, 0, 0, 5, 0, 0, 0, 0};
  EXPECT_EQ(Remap(pixels),
            "**- Unable to MAP color #5 [90/90/90]\n"
            "    Mapped in best-fit #1[100/100/100]\n");
  EXPECT_EQ(pixels[3], 1);
}

TEST_F(RemapTest, UnusedColoursWithoutMatchBecomeBlackWithOneLineEach) {
  SetGame({{255, 255, 255}, {0, 0, 1}});  // no black
  for (std::size_t i = 2; i < 256; ++i) SetColor(i, {255, 255, 255});
  SetColor(1, {12, 34, 56});
  std::vector<std::uint8_t> pixels = {2, 3, 2};
  EXPECT_EQ(Remap(pixels),
            "**- Bogus color #0(r=0,g=0,b=0) remapped to black.\n"
            "**- Bogus color #1(r=12,g=34,b=56) remapped to black.\n");
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 0, 0}));
}

// One table after another, and one table against another palette or count: each answer is that
// table's against that palette, whatever was remapped before (the answers of a table are kept).
TEST_F(RemapTest, EachRemapAnswersForItsOwnTableAndPalette) {
  SetGame({{0, 0, 0}, {100, 100, 100}, {90, 90, 90}});
  SetColor(1, {90, 90, 90});
  std::vector<std::uint8_t> pixels = {1};
  EXPECT_EQ(Remap(pixels), "");
  EXPECT_EQ(pixels[0], 2);
  pixels = {1};
  EXPECT_EQ(Remap(pixels), "");  // the same table again
  EXPECT_EQ(pixels[0], 2);
  SetGame({{0, 0, 0}, {100, 100, 100}});  // the colour is gone from the palette
  pixels = {1};
  EXPECT_EQ(Remap(pixels),
            "**- Unable to MAP color #1 [90/90/90]\n"
            "    Mapped in best-fit #1[100/100/100]\n");
  EXPECT_EQ(pixels[0], 1);
  SetGame({{0, 0, 0}, {100, 100, 100}, {90, 90, 90}});
  pixels = {1};
  EXPECT_EQ(Remap(pixels), "");
  EXPECT_EQ(pixels[0], 2);
  game.PaletteCount = 2;  // the same entries, one of them past the count
  pixels = {1};
  EXPECT_NE(Remap(pixels), "");
  EXPECT_EQ(pixels[0], 1);
  SetGame({{0, 0, 0}, {90, 90, 90}});  // the palette itself: nothing changes
  pixels = {1, 0};
  EXPECT_EQ(Remap(pixels), "");
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{1, 0}));
  SetColor(1, {100, 100, 100});  // another table against the same palette
  pixels = {1};
  EXPECT_NE(Remap(pixels), "");
  EXPECT_EQ(pixels[0], 1);
  SetColor(1, {0, 0, 0});
  pixels = {1};
  EXPECT_EQ(Remap(pixels), "");
  EXPECT_EQ(pixels[0], 0);
}

// The table and the search over whole rows of entries give the answers of the plain search, entry
// after entry: on palettes with repeated colours (the first index wins), with many entries at the
// same distance (the lowest index wins), with entries past the count that must not be chosen, and
// on the colours of the palette itself as well as colours near them.
TEST(PaletteSearchTest, AnswersAsTheSearchEntryByEntry) {
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  for (int count : {1, 2, 17, 255, 256}) {
    for (int round = 0; round < 8; ++round) {
      GamePalette palette;
      palette.PaletteCount = static_cast<std::uint16_t>(count);
      for (std::size_t c = 0; c < kColorCount; ++c) {
        // Few distinct values make repeats and ties common; the entries past the count are
        // filled too, with colours that are asked for.
        const auto level = [&] { return static_cast<std::uint8_t>((next() % 4) * 60 + round); };
        palette.entries[c] = {level(), level(), level(), next()};
      }
      const PaletteSearch search(palette);
      for (int ask = 0; ask < 600; ++ask) {
        const PaletteEntry& near = palette.entries[next()];
        const int offset = ask % 3 == 0 ? 0 : ask % 3 == 1 ? 1 : next() % 40;
        const auto shift = [&](std::uint8_t v) {
          return static_cast<std::uint8_t>(std::clamp(v + offset - 20 * (ask % 2), 0, 255));
        };
        const std::uint8_t red = shift(near.red), green = shift(near.green),
                           blue = ask % 5 == 0 ? next() : near.blue;
        const BestFit want = FindBestFit(palette, red, green, blue);
        const BestFit got = search.Find(red, green, blue);
        ASSERT_EQ(got.index, want.index)
            << count << " " << int{red} << "/" << int{green} << "/" << int{blue};
        ASSERT_EQ(got.exact, want.exact) << count;
      }
    }
  }
  GamePalette empty;  // no entries: no match, index 0
  EXPECT_EQ(PaletteSearch(empty).Find(0, 0, 0).index, FindBestFit(empty, 0, 0, 0).index);
  EXPECT_FALSE(PaletteSearch(empty).Find(0, 0, 0).exact);
}

}  // namespace
}  // namespace torvex::bmp
