// Damaged index fields of a library, through every command that reads them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "tests/damaged/damaged_run.h"

namespace torvex {
namespace {

using test::Bytes;
using test::Packed;
using test::StoredPicture;
using test::TempDir;

// Each picture has its own colour, and none is 0, so a pixel count on the screen tells which
// picture was drawn.
constexpr std::uint8_t kAnt = 5;
constexpr std::uint8_t kBad = 7;
constexpr std::uint8_t kZed = 9;

Bytes Solid(std::size_t count, std::uint8_t colour) { return Bytes(count, colour); }

// An 8 by 4 picture of one colour, packed, as ADD stores it.
StoredPicture Good(std::string name, std::uint8_t colour) {
  // The checksum of 32 equal bytes is 32 times the colour: 160 for ANT and 288 for ZED, as the
  // LIST rows show.
  return {.name = std::move(name),
          .stored = Packed(Solid(32, colour)),
          .rlen = 32,
          .chk = static_cast<std::uint16_t>(32 * colour),
          .width = 8,
          .height = 4};
}

// BAD in slot 2, between two sound pictures, stored as given; `damage` then changes the index
// of the file as built.
Bytes LibraryWith(StoredPicture bad, const std::function<void(library::LibraryIndex&)>& damage) {
  bad.name = "BAD";
  // The list order fixes the slots: ANT 1, BAD 2, ZED 3. StartAt and ForeignIndex rely on these
  // numbers.
  Bytes file = test::LibraryBytes({Good("ANT", kAnt), bad, Good("ZED", kZed)});
  // Rows that pass {} for the patch leave the function empty, and calling an empty std::function
  // would throw.
  if (damage) {
    library::LibraryIndex index = test::IndexOf(file);
    damage(index);
    // Only the index at the front of the file is overwritten, so the stored bytes stay where
    // LibraryBytes put them even when an entry's Start now points elsewhere.
    library::EncodeIndex(
        index, std::span<std::uint8_t, library::kIndexSize>(file.data(), library::kIndexSize));
  }
  return file;
}

// The checksum is left at its default, which LIST shows as 0 for BAD. LibraryWith fills in the
// name.
StoredPicture Bad(Bytes stored, std::uint16_t rlen, std::uint16_t width, std::uint16_t height,
                  std::uint8_t compressed = 1) {
  return {.stored = std::move(stored),
          .rlen = rlen,
          .compressed = compressed,
          .width = width,
          .height = height};
}

// Stored bytes, Rlen and size agree here (8 x 4 = 32), for the rows whose damage is in the index
// alone.
const StoredPicture kSoundBad = Bad(Packed(Solid(32, kBad)), 32, 8, 4);

auto StartAt(std::int32_t start) {
  return [start](library::LibraryIndex& index) { index[2].Start = start; };
}

// One command on a fresh library. The defaulted fields are checked only where a row gives them.
// Leaving out `extracted` is different: it demands that no BAD.OUT exists, while Bytes{} demands
// an empty one.
struct Case {
  const char* damage;
  StoredPicture bad;
  std::function<void(library::LibraryIndex&)> patch;
  const char* command;
  int exit_code;
  std::string out;                 // everything after the banner
  std::optional<Bytes> extracted;  // BAD.OUT afterwards; none when not given
  // Pixels of these colours on the screen at the last key wait.
  std::vector<std::pair<std::uint8_t, std::size_t>> shown = {};
  // A removal that stopped is undone: the library file is again what it was, with no backup.
  bool undone = false;
  // The last named slot, as the index written back at the end counts it in slot 0.
  std::optional<std::uint16_t> header_count = {};
};

// ZED moved from slot 3 to slot 1000, and slot 0 as another program might leave it.
void ForeignIndex(library::LibraryIndex& index) {
  // The copy has to come before slot 3 is cleared, or ZED would be lost. The last named slot is
  // then 1000 although only three pictures have names, and header_count tells these two numbers
  // apart.
  index[1000] = index[3];
  index[3] = {};
  index[0].Name.Assign("FOREIGN");
  index[0].Clen = 7777;
  index[0].Rlen = 1;
}

// The number in each message is also the exit code. A Start of 10,000,000 gets past the seek and
// fails when bytes are read, while -1 is refused by the seek.
const std::string kReadError = "Run-time error 100: disk read error.\n";
const std::string kSeekError = "Run-time error 25: seek error.\n";

// Rows with the same label put the same damage before different commands. With BAD's Start out of
// range, LIST and DEL BAD still succeed, as they need none of its stored bytes. EXTRACT, SHOW and
// SLIDESHOW stop, and so do DEL ZED and ADD ZED.BMP, which take out ZED but have to keep BAD.
TEST(DamagedLibrary, EveryFieldThroughEveryCommandThatReadsIt) {
  // In the first listing three streams of 2 bytes follow each other from 24600, so ZED is at 24604
  // whatever BAD's Start says, and 6 of 96 bytes is 6.25%. A 7-byte BAD with Rlen 0 gives 11 of
  // 64, or 17.19%. On the screen a picture shows no more pixels than both its size and its bytes
  // allow: 8 x 400 with 32 bytes shows 32, and 4 x 2 shows 8. A stream that yields 16 bytes for an
  // Rlen of 32 is extracted as 16, without padding.
  const Case cases[] = {
      // Start beyond the end of the file.
      {"Start beyond the file", kSoundBad, StartAt(10'000'000), "LIST", 0,
       "Num  Name       Start   Clen    Rlen    Chk\n"
       "---  --------   ------  ------  ------  ------\n"
       "  1  ANT         24600       2      32     160\n"
       "  2  BAD      10000000       2      32       0\n"
       "  3  ZED         24604       2      32     288\n"
       "    --------           ------  ------\n"
       "       3                6      96\n"
       "\n"
       "Compression ratio: 6.25%\n"},
      {"Start beyond the file", kSoundBad, StartAt(10'000'000), "EXTRACT BAD", 100, kReadError},
      {"Start beyond the file",
       kSoundBad,
       StartAt(10'000'000),
       "DEL ZED",
       100,
       kReadError,
       std::nullopt,
       {},
       true},
      {"Start beyond the file", kSoundBad, StartAt(10'000'000), "DEL BAD", 0, "BAD deleted.\n"},
      {"Start beyond the file",
       kSoundBad,
       StartAt(10'000'000),
       "ADD ZED.BMP",
       100,
       kReadError,
       std::nullopt,
       {},
       true},
      {"Start beyond the file", kSoundBad, StartAt(10'000'000), "SHOW BAD", 100, kReadError},
      {"Start beyond the file", kSoundBad, StartAt(10'000'000), "SLIDESHOW", 100, kReadError},
      {"Start negative", kSoundBad, StartAt(-1), "EXTRACT BAD", 25, kSeekError},
      {"Start negative", kSoundBad, StartAt(-1), "DEL ZED", 25, kSeekError, std::nullopt, {}, true},
      {"Start negative", kSoundBad, StartAt(-1), "SHOW BAD", 25, kSeekError},

      // A name whose slot has no stored bytes.
      {"Clen 0 with a name",
       Bad({}, 32, 8, 4),
       {},
       "EXTRACT BAD",
       0,
       "Extracted to BAD.OUT\n",
       Bytes{}},
      {"Clen 0 with a name", Bad({}, 32, 8, 4), {}, "DEL BAD", 0, "BAD deleted.\n"},
      {"Clen 0 with a name",
       Bad({}, 32, 8, 4),
       {},
       "ADD NEW.BMP",
       0,
       "Adding NEW (Compressed Length = 2; Real Length = 32)\n"},
      {"Clen 0 with a name",
       Bad({}, 32, 8, 4),
       {},
       "SHOW BAD",
       0,
       "",
       std::nullopt,
       {{kBad, 0}, {0, 800 * 600}}},
      {"Clen 0 with a name",
       Bad({}, 32, 8, 4),
       {},
       "SLIDESHOW",
       0,
       "",
       std::nullopt,
       {{kAnt, 32}, {kBad, 0}, {kZed, 32}}},

      // Rlen 0: the unpacked picture gets a buffer of 128 bytes.
      {"Rlen 0",
       Bad(Packed(Solid(256, kBad)), 0, 64, 4),
       {},
       "LIST",
       0,
       "Num  Name       Start   Clen    Rlen    Chk\n"
       "---  --------   ------  ------  ------  ------\n"
       "  1  ANT         24600       2      32     160\n"
       "  2  BAD         24602       7       0       0\n"
       "  3  ZED         24609       2      32     288\n"
       "    --------           ------  ------\n"
       "       3               11      64\n"
       "\n"
       "Compression ratio: 17.19%\n"},
      {"Rlen 0 in every slot", kSoundBad,
       [](library::LibraryIndex& index) {
         // This clears slot 0 and the unnamed slots too. With a total Rlen of 0 there is nothing
         // to divide by, and the expected listing ends without a ratio line.
         for (library::IndexEntry& entry : index) entry.Rlen = 0;
       },
       "LIST", 0,
       "Num  Name       Start   Clen    Rlen    Chk\n"
       "---  --------   ------  ------  ------  ------\n"
       "  1  ANT         24600       2       0     160\n"
       "  2  BAD         24602       2       0       0\n"
       "  3  ZED         24604       2       0     288\n"
       "    --------           ------  ------\n"
       "       3                6       0\n"
       "\n"},
      {"Rlen 0",
       Bad(Packed(Solid(256, kBad)), 0, 64, 4),
       {},
       "EXTRACT BAD",
       0,
       "Extracted to BAD.OUT\n",
       Solid(128, kBad)},
      {"Rlen 0",
       Bad(Packed(Solid(256, kBad)), 0, 64, 4),
       {},
       "SHOW BAD",
       0,
       "",
       std::nullopt,
       {{kBad, 128}}},

      // Stored bytes that are not packed: Clen 64 holds two of the four rows.
      {"Compressed 2",
       Bad(Solid(64, kBad), 128, 32, 4, 2),
       {},
       "SHOW BAD",
       0,
       "",
       std::nullopt,
       {{kBad, 64}}},
      {"Compressed 255",
       Bad(Solid(64, kBad), 128, 32, 4, 255),
       {},
       "SLIDESHOW",
       0,
       "",
       std::nullopt,
       {{kAnt, 32}, {kBad, 64}, {kZed, 32}}},

      // Streams that unpack to other than Rlen bytes.
      {"stream unpacks short",
       Bad({0x90, kBad}, 32, 8, 4),
       {},
       "EXTRACT BAD",
       0,
       "Extracted to BAD.OUT\n",
       Solid(16, kBad)},
      {"stream unpacks short",
       Bad({0x90, kBad}, 32, 8, 4),
       {},
       "SHOW BAD",
       0,
       "",
       std::nullopt,
       {{kBad, 16}}},
      {"stream's last packet cut off",
       Bad({0x10, kBad, kBad, kBad}, 32, 8, 4),
       {},
       "EXTRACT BAD",
       0,
       "Extracted to BAD.OUT\n",
       Solid(3, kBad)},
      {"stream unpacks long",
       Bad({0xFF, kBad, 0xFF, kBad}, 32, 8, 4),
       {},
       "SHOW BAD",
       0,
       "",
       std::nullopt,
       {{kBad, 32}}},

      // Width and Height that disagree with Rlen.
      {"Width x Height above Rlen",
       Bad(Packed(Solid(32, kBad)), 32, 8, 400),
       {},
       "SHOW BAD",
       0,
       "",
       std::nullopt,
       {{kBad, 32}}},
      {"Width x Height above Rlen",
       Bad(Packed(Solid(32, kBad)), 32, 8, 400),
       {},
       "SLIDESHOW",
       0,
       "",
       std::nullopt,
       {{kAnt, 32}, {kBad, 32}, {kZed, 32}}},
      {"Width x Height below Rlen",
       Bad(Packed(Solid(32, kBad)), 32, 4, 2),
       {},
       "SHOW BAD",
       0,
       "",
       std::nullopt,
       {{kBad, 8}}},
      {"Width 0",
       Bad(Packed(Solid(32, kBad)), 32, 0, 4),
       {},
       "SHOW BAD",
       0,
       "",
       std::nullopt,
       {{kBad, 0}}},
      {"Width and Height 65535",
       Bad(Packed(Solid(32, kBad)), 32, 65535, 65535),
       {},
       "SHOW BAD",
       0,
       "",
       std::nullopt,
       {{kBad, 0}}},
      {"Width and Height 65535",
       Bad(Packed(Solid(32, kBad)), 32, 65535, 65535),
       {},
       "SLIDESHOW",
       0,
       "",
       std::nullopt,
       {{kAnt, 32}, {kZed, 32}}},

      // An index with a gap between its named slots and a foreign slot 0.
      {"a gap before slot 1000",
       kSoundBad,
       ForeignIndex,
       "EXTRACT NOTHERE",
       0,
       "",
       std::nullopt,
       {},
       false,
       1000},
      {"no slot named",
       kSoundBad,
       [](library::LibraryIndex& index) {
         // The loop starts at 1, so slot 0 keeps the foreign name and the 7777. The count written
         // back must then be 0, neither that number nor 1000.
         ForeignIndex(index);
         for (int slot = 1; slot <= library::kLastSlot; ++slot) index[slot].Name.Assign("");
       },
       "EXTRACT NOTHERE",
       0,
       "",
       std::nullopt,
       {},
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.damage) + ", " + c.command);
    TempDir dir;
    const Bytes before = LibraryWith(c.bad, c.patch);
    test::PrepareDirectory(dir, before);
    // Both files are written for every row, though only the ADD rows need them. ZED.BMP shares its
    // name with a picture in the library and NEW.BMP does not. Their 8 x 4 pixels are the Real
    // Length of 32 that ADD reports.
    dir.Write("ZED.BMP", test::EncodeBmp(test::GameColourBmp(8, 4, kZed)));
    dir.Write("NEW.BMP", test::EncodeBmp(test::GameColourBmp(8, 4, kZed)));

    const test::ScreenRun run = test::RunWithScreen(dir, c.command);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    if (c.extracted) {
      EXPECT_TRUE(dir.Exists("BAD.OUT"));
      EXPECT_EQ(dir.Read("BAD.OUT"), *c.extracted);
    } else {
      EXPECT_FALSE(dir.Exists("BAD.OUT"));
    }
    if (!c.shown.empty()) {
      // ASSERT leaves the whole test, not only this row, because back() on an empty vector would
      // be undefined.
      ASSERT_FALSE(run.pages.empty()) << "no key wait";
      for (auto [colour, count] : c.shown) {
        EXPECT_EQ(run.pages.back().pixels_of[colour], count) << "colour " << int{colour};
      }
    }
    if (c.undone) {
      // The comparison covers the damaged index too: undoing must not alter BAD's Start.
      EXPECT_EQ(dir.Read("BMPUSER.RES"), before);
      EXPECT_FALSE(dir.Exists("BMPLIB.bak"));
    }
    if (c.header_count) {
      // Read before ExpectNoPictureLost runs LIST in the same directory, so the header is the one
      // this row's command left.
      const library::LibraryIndex saved = test::IndexOf(dir.Read("BMPUSER.RES"));
      EXPECT_EQ(saved[0].Name.view(), "HEADER");
      EXPECT_EQ(saved[0].Clen, *c.header_count);
    }
    // Also run after exit codes 25 and 100, so a command that stops midway may not cost a picture.
    test::ExpectNoPictureLost(dir, before);
  }
}

}  // namespace
}  // namespace torvex
