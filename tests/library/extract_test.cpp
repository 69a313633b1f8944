#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace torvex::library {
namespace {

using test::BannerText;
using test::Bytes;
using test::Packed;
using test::RunTorvex;
using test::StoredPicture;
using test::TempDir;

// A 6 by 2 picture: rows of 8 bytes, the bottom one a run, the top one detailed.
const Bytes kSpider = {5, 5, 5, 5, 5, 5, 0, 0, 1, 2, 3, 3, 3, 4, 0, 0};

StoredPicture Picture(std::string name, const Bytes& data) {
  return {.name = std::move(name), .stored = Packed(data),
          .rlen = static_cast<std::uint16_t>(data.size()), .width = 6, .height = 2};
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("BMPUSER.RES", test::LibraryBytes({Picture("ANT", {9, 9, 9, 1}),
                                                 Picture("SPIDER", kSpider)}));
  }
  TempDir dir;
};

TEST_F(ExtractTest, WritesTheUnpackedPictureEachTimeAsked) {
  test::RunResult run = RunTorvex(dir, "EXTRACT spider EXTRACT SPIDER");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + "Extracted to SPIDER.OUT\nExtracted to SPIDER.OUT\n");
  EXPECT_EQ(dir.Read("SPIDER.OUT"), kSpider);
}

TEST_F(ExtractTest, NamesNotInTheLibraryDoNothing) {
  for (const char* word : {"SPIDER.BMP", "SPIDE", "SPIDERS", "NOPE"}) {
    test::RunResult run = RunTorvex(dir, std::string("EXTRACT ") + word);
    EXPECT_EQ(run.out, BannerText()) << word;
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BMPUSER.RES"}));
}

TEST_F(ExtractTest, OverwritesAnExistingOutFile) {
  dir.Write("SPIDER.OUT", Bytes(100, 0xAA));
  EXPECT_EQ(RunTorvex(dir, "EXTRACT SPIDER").exit_code, 0);
  EXPECT_EQ(dir.Read("SPIDER.OUT"), kSpider);
}

TEST_F(ExtractTest, AnOutFileThatCannotBeWrittenIsARunTimeError) {
  dir.Write("SPIDER.OUT", Bytes{1, 2});
  ::chmod((dir / "SPIDER.OUT").c_str(), 0444);
  std::filesystem::create_directory(dir / "ANT.OUT");
  for (const char* name : {"SPIDER", "ANT"}) {
    test::RunResult run = RunTorvex(dir, std::string("EXTRACT ") + name);
    EXPECT_EQ(run.exit_code, 5) << name;
    EXPECT_EQ(run.out, BannerText() + "Run-time error 5: access denied.\n") << name;
  }
  EXPECT_EQ(dir.Read("SPIDER.OUT"), (Bytes{1, 2}));
  EXPECT_EQ(test::IndexOf(dir.Read("BMPUSER.RES"))[2].Name.view(), "SPIDER");
}

TEST(ExtractStoredTest, UnpackedSlotsAreWrittenAsStored) {
  TempDir dir;
  const Bytes raw = {0xFF, 0x01, 0x80, 0x00, 7};  // would unpack to a wall of 01s
  dir.Write("BMPUSER.RES", test::LibraryBytes({{.name = "RAW", .stored = raw, .rlen = 5,
                                                .compressed = 0, .width = 5, .height = 1}}));
  EXPECT_EQ(RunTorvex(dir, "EXTRACT RAW").out, BannerText() + "Extracted to RAW.OUT\n");
  EXPECT_EQ(dir.Read("RAW.OUT"), raw);
}

TEST(ExtractStoredTest, ADamagedStreamIsCutAtTheEndOfItsBuffer) {
  TempDir dir;
  // Claims 10 bytes but unpacks to 254: what fits in Rlen + 128 bytes is written.
  dir.Write("BMPUSER.RES",
            test::LibraryBytes({{.name = "BAD", .stored = {0xFF, 3, 0xFF, 3}, .rlen = 10}}));
  EXPECT_EQ(RunTorvex(dir, "EXTRACT BAD").exit_code, 0);
  EXPECT_EQ(dir.Read("BAD.OUT"), Bytes(138, 3));
}

TEST(ExtractStoredTest, StoredBytesMissingFromTheFileAreADiskReadError) {
  TempDir dir;
  Bytes file = test::LibraryBytes({Picture("SHORT", kSpider)});
  file.resize(file.size() - 1);
  dir.Write("BMPUSER.RES", file);
  test::RunResult run = RunTorvex(dir, "EXTRACT SHORT");
  EXPECT_EQ(run.exit_code, 100);
  EXPECT_EQ(run.out, BannerText() + "Run-time error 100: disk read error.\n");
  EXPECT_FALSE(dir.Exists("SHORT.OUT"));
}

TEST(ExtractStoredTest, WithoutANameTheLibraryIsStillCreated) {
  TempDir dir;
  test::RunResult run = RunTorvex(dir, "EXTRACT");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + "insufficient number of parameters\n");
  EXPECT_EQ(dir.Read("BMPUSER.RES").size(), kIndexSize);
}

}  // namespace
}  // namespace torvex::library
