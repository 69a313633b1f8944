// A damaged game palette and a damaged 8x8 font, through the commands that read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/damaged/damaged_run.h"
#include "tests/viewer/viewer_fixtures.h"

namespace torvex {
namespace {

using test::Bytes;
using test::TempDir;

constexpr std::uint8_t kAnt = 5;

Bytes OneAnt() {
  return test::LibraryBytes({{.name = "ANT",
                              .stored = test::Packed(Bytes(32, kAnt)),
                              .rlen = 32,
                              .width = 8,
                              .height = 4}});
}

// What to put where the file is expected.
using Damage = std::function<void(const TempDir&, const std::string& name)>;

Damage Contents(Bytes bytes) {
  return [bytes](const TempDir& dir, const std::string& name) { dir.Write(name, bytes); };
}
Damage Missing() {
  return [](const TempDir& dir, const std::string& name) { std::filesystem::remove(dir / name); };
}
Damage Directory() {
  return [](const TempDir& dir, const std::string& name) {
    std::filesystem::remove(dir / name);
    std::filesystem::create_directory(dir / name);
  };
}

// The game palette with its count replaced and its table cut to `entries` entries.
Bytes PaletteWith(std::uint16_t count, std::size_t entries) {
  Bytes file = test::GamePaletteFile();
  file[0] = static_cast<std::uint8_t>(count);
  file[1] = static_cast<std::uint8_t>(count >> 8);
  file.resize(2 + 4 * entries);
  return file;
}

TEST(DamagedPalette, AddStopsAndShowFallsBackToTheModesColours) {
  struct Case {
    const char* damage;
    Damage put;
    const char* command;
    int exit_code;
    std::string out;
    bool game_colours = false;  // SHOW: the DAC holds the game palette
  } cases[] = {
      {"a directory", Directory(), "ADD ANT.BMP", 5, "Run-time error 5: access denied.\n"},
      {"none (for comparison)", Contents(test::GamePaletteFile()), "SHOW ANT", 0, "", true},
      {"missing", Missing(), "SHOW ANT", 0, ""},
      {"a directory", Directory(), "SHOW ANT", 0, ""},
      {"one byte", Contents({0x01}), "SHOW ANT", 100, "Run-time error 100: disk read error.\n"},
      {"count 0", Contents(PaletteWith(0, 0)), "SHOW ANT", 0, ""},
      {"count 300", Contents(PaletteWith(300, 300)), "SHOW ANT", 0, ""},
      {"fewer entries than the count", Contents(PaletteWith(256, 100)), "SHOW ANT", 100,
       "Run-time error 100: disk read error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.damage) + ", " + c.command);
    TempDir dir;
    const Bytes before = OneAnt();
    test::PrepareDirectory(dir, before);
    dir.Write("ANT.BMP", test::EncodeBmp(test::GameColourBmp(8, 4, 9)));
    c.put(dir, "QARVGA.PAL");

    const test::ScreenRun run = test::RunWithScreen(dir, c.command);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    if (c.exit_code == 0) {
      // The picture is shown all the same, in whatever colours the DAC holds.
      ASSERT_EQ(run.pages.size(), 1u);
      EXPECT_EQ(run.pages[0].pixels_of[kAnt], 32u);
      EXPECT_EQ(run.pages[0].game_colours, c.game_colours);
    }
    test::ExpectNoPictureLost(dir, before);
  }
}

TEST(DamagedFont, ShowDrawsItsTextWithWhatTheFontFileGives) {
  // SHOW of a name not in the library writes "Cannot find picture: NOPE" in colour 14: 25 cells
  // of 64 pixels with the solid font.
  constexpr std::uint8_t kText = 14;
  struct Case {
    const char* damage;
    Damage put;
    int exit_code;
    std::string out;
    std::size_t text_pixels = 0;
  } cases[] = {
      {"2047 bytes", Contents(Bytes(2047, 0xFF)), 100, "Run-time error 100: disk read error.\n"},
      {"4096 bytes", Contents(Bytes(4096, 0xFF)), 0, "", 25 * 64},
      {"a directory", Directory(), 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDir dir;
    const Bytes before = OneAnt();
    test::PrepareDirectory(dir, before);
    c.put(dir, "font8x8.fnt");

    const test::ScreenRun run = test::RunWithScreen(dir, "SHOW NOPE");
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    if (c.exit_code == 0) {
      ASSERT_EQ(run.pages.size(), 1u);
      EXPECT_EQ(run.pages[0].pixels_of[kText], c.text_pixels);
    } else {
      EXPECT_TRUE(run.pages.empty());
    }
    test::ExpectNoPictureLost(dir, before);
  }
}

}  // namespace
}  // namespace torvex
