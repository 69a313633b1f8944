// ADD through the built program: files on disk in, a library and .OUT files out.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::BannerText;
using test::BmpKind;
using test::Bytes;
using test::IndexedImage;
using test::Rgb;
using test::RunTorvexBinary;
using test::TempDir;

// Runs the built program in a temporary directory and checks the text it prints and the files it
// leaves. For each fixture test, googletest builds a new object whose constructor writes the
// palette, draws one small image and works out the bytes that extraction must give back. The tests
// store that image as BMP files, run ADD, and compare the extracted files with those bytes. The
// samples test uses no fixture and works on copies of the bundled pictures.
class AddProgramTest : public ::testing::Test {
 protected:
  AddProgramTest() {
    std::vector<Rgb> entries;
    for (int i = 0; i < 256; ++i) {
      entries.push_back({static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i),
                         static_cast<std::uint8_t>(i / 2)});
    }
    entries[0] = {0, 0, 0};  // so the colours a file leaves out match silently
    dir.Write("QARVGA.PAL", test::PaletteFile(entries));
    // 19 by 6, sixteen colours of the game palette, runs on the left and single pixels on the
    // right.
    image = {19, 6, {}, {}};
    // Colour j is palette entry j * 15: colour 3 is entry 45, which is (210, 45, 22). Green equals
    // the entry number, so no two entries are alike and an exact match can give only one index.
    for (int j = 0; j < 16; ++j) image.colors.push_back(entries[static_cast<std::size_t>(j * 15)]);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        // Row 2 starts with eight 2s, then goes 10, 1, 8. Steps of 7 modulo 16 never repeat a
        // neighbour, and values below 16 fit the four-bit file.
        image.indices.push_back(static_cast<std::uint8_t>(x < 8 ? y : (x * 7 + y) % 16));
      }
    }
    // Bottom row first, each row padded with a zero from 19 to 20 bytes, which makes the 120 bytes
    // of the expected real length.
    for (int row = image.height - 1; row >= 0; --row) {
      for (int x = 0; x < 20; ++x) {
        picture.push_back(static_cast<std::uint8_t>(x < image.width ? image.At(x, row) * 15 : 0));
      }
    }
  }

  TempDir dir;
  IndexedImage image;
  Bytes picture;  // what every file of the image must become
};

TEST_F(AddProgramTest, EveryKindOfFileExtractsTheSameBytes) {
  std::filesystem::create_directory(dir / "pics");
  dir.Write("pics/flat.bmp", test::WriteBmp(image, BmpKind::kIndexed8));
  dir.Write("pics/true.bmp", test::WriteBmp(image, BmpKind::kTrue24));
  dir.Write("pics/four.bmp", test::WriteBmp(image, BmpKind::kIndexed4));
  dir.Write("pics/runs.bmp", test::WriteBmp(image, BmpKind::kRle8));
  dir.Write("pics/down.bmp", test::WriteBmp(image, BmpKind::kIndexed8, /*top_down=*/true));

  test::RunResult run = RunTorvexBinary(dir, "ADD 'pics/*.bmp'");
  EXPECT_EQ(run.exit_code, 0);
  const std::string clen = std::to_string(test::Packed(picture).size());
  std::string lines;
  // Sorted by name, not in the order the files were written above.
  for (const char* name : {"DOWN", "FLAT", "FOUR", "RUNS", "TRUE"}) {
    lines +=
        std::string("Adding ") + name + " (Compressed Length = " + clen + "; Real Length = 120)\n";
  }
  EXPECT_EQ(run.out, BannerText() + lines);

  run =
      RunTorvexBinary(dir, "extract flat extract true extract four extract runs extract down LIST");
  EXPECT_EQ(run.exit_code, 0);
  for (const char* name : {"FLAT", "TRUE", "FOUR", "RUNS", "DOWN"}) {
    EXPECT_EQ(dir.Read(std::string(name) + ".OUT"), picture) << name;
  }
  // The totals are five pictures, five times the one packed length, and 5 * 120 = 600 real bytes.
  char totals[64];
  std::snprintf(totals, sizeof totals, "%8d           %6d%8d\n", 5, 5 * std::stoi(clen), 600);
  EXPECT_NE(run.out.find(totals), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  1  DOWN        24600"), std::string::npos) << run.out;
}

TEST_F(AddProgramTest, AReplacementThatCannotBeReadLeavesTheLibraryAsItWas) {
  dir.Write("SPIDER.BMP", test::WriteBmp(image, BmpKind::kIndexed8));
  ASSERT_EQ(RunTorvexBinary(dir, "ADD SPIDER.BMP").exit_code, 0);
  const Bytes before = dir.Read("BMPUSER.RES");
  Bytes broken = test::WriteBmp(image, BmpKind::kIndexed8);
  // A BMP file begins with the letters BM, so this breaks only the signature.
  broken[0] = 'X';
  dir.Write("SPIDER.BMP", broken);
  test::RunResult run = RunTorvexBinary(dir, "ADD spider.bmp EXTRACT SPIDER");
  // The error follows SPIDER with no line break, and EXTRACT still runs after the failed ADD.
  EXPECT_EQ(run.out,
            BannerText() + "Replacing SPIDERCouldn't read bmp!\nExtracted to SPIDER.OUT\n");
  EXPECT_EQ(dir.Read("BMPUSER.RES"), before);
  EXPECT_EQ(dir.Read("SPIDER.OUT"), picture);
}

TEST(AddSamplesTest, TheBundledSamplesAllGoIntoANewLibrary) {
  TempDir dir;
  std::size_t pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TORVEX_SAMPLES_DIR)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".BMP") ++pictures;
    if (entry.path().extension() == ".BMP" || name == "QARVGA.PAL") {
      std::filesystem::copy_file(entry.path(), dir / name);
    }
  }
  // Without a minimum, an empty samples directory would let the count below pass as 0 == 0.
  ASSERT_GE(pictures, 12u);
  test::RunResult run = RunTorvexBinary(dir, "ADD '*.BMP' LIST");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.find("Couldn't read bmp!"), std::string::npos) << run.out;
  std::size_t added = 0;
  for (std::size_t at = run.out.find("Adding "); at != std::string::npos;
       at = run.out.find("Adding ", at + 1)) {
    ++added;
  }
  EXPECT_EQ(added, pictures);
  // The picture that needs best-fit colours says so.
  EXPECT_NE(run.out.find("    Mapped in best-fit #"), std::string::npos);
  // The test copies in no PAL.TXT, so the run itself must write these 6144 bytes.
  EXPECT_EQ(dir.Read("PAL.TXT").size(), 256u * 24);
}

}  // namespace
}  // namespace torvex
