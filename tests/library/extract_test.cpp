/*
 * Runs the EXTRACT command on small libraries written into a temporary directory, then compares
 * the exit code, the console text and the files left behind. Tests that go through RunTorvex pass
 * a whole command tail and get the exit code and output back. The name test calls app::RunProgram
 * itself, because it needs a current directory that lies below the root of the drive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/program.h"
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

// Packs the data and takes Rlen from its unpacked size, which has to fit in 16 bits. The 6 by 2
// size is fixed whatever the data holds.
StoredPicture Picture(std::string name, const Bytes& data) {
  return {.name = std::move(name),
          .stored = Packed(data),
          .rlen = static_cast<std::uint16_t>(data.size()),
          .width = 6,
          .height = 2};
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Given in name order, ANT in slot 1 and SPIDER in slot 2, so sorting the index leaves them in
    // place.
    dir.Write("BMPUSER.RES",
              test::LibraryBytes({Picture("ANT", {9, 9, 9, 1}), Picture("SPIDER", kSpider)}));
  }
  TempDir dir;
};

TEST_F(ExtractTest, WritesTheUnpackedPictureEachTimeAsked) {
  // The index lookup does not fold case, so the lower-case word has to be raised before it gets
  // there. Two commands in one tail run in turn.
  test::RunResult run = RunTorvex(dir, "EXTRACT spider EXTRACT SPIDER");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + "Extracted to SPIDER.OUT\nExtracted to SPIDER.OUT\n");
  EXPECT_EQ(dir.Read("SPIDER.OUT"), kSpider);
}

TEST_F(ExtractTest, NamesNotInTheLibraryDoNothing) {
  // A name with an extension, a name cut short, one with a letter too many, and one that is simply
  // absent: the match has to be exact.
  for (const char* word : {"SPIDER.BMP", "SPIDE", "SPIDERS", "NOPE"}) {
    test::RunResult run = RunTorvex(dir, std::string("EXTRACT ") + word);
    EXPECT_EQ(run.out, BannerText()) << word;
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BMPUSER.RES"}));
}

TEST_F(ExtractTest, OverwritesAnExistingOutFile) {
  // Longer than the 16 bytes of kSpider, so an old tail would show if the file were not cut.
  dir.Write("SPIDER.OUT", Bytes(100, 0xAA));
  EXPECT_EQ(RunTorvex(dir, "EXTRACT SPIDER").exit_code, 0);
  EXPECT_EQ(dir.Read("SPIDER.OUT"), kSpider);
}

TEST_F(ExtractTest, AnOutFileThatCannotBeWrittenIsARunTimeError) {
  dir.Write("SPIDER.OUT", Bytes{1, 2});
  ::chmod((dir / "SPIDER.OUT").c_str(), 0444);
  // A directory holding the output name makes the open fail in a second way, without any file
  // permission.
  std::filesystem::create_directory(dir / "ANT.OUT");
  for (const char* name : {"SPIDER", "ANT"}) {
    test::RunResult run = RunTorvex(dir, std::string("EXTRACT ") + name);
    EXPECT_EQ(run.exit_code, 5) << name;
    EXPECT_EQ(run.out, BannerText() + "Run-time error 5: access denied.\n") << name;
  }
  // The failed open must not have emptied the old file, and the library must still have a readable
  // index.
  EXPECT_EQ(dir.Read("SPIDER.OUT"), (Bytes{1, 2}));
  EXPECT_EQ(test::IndexOf(dir.Read("BMPUSER.RES"))[2].Name.view(), "SPIDER");
}

// NAME.OUT goes to the current directory whatever the name holds: the bytes that would make it a
// path elsewhere ("/", "\\", ":"), and "%" itself, are written as "%" and two hex digits.
TEST(ExtractNameTest, EveryOutFileLandsInTheCurrentDirectoryUnderAReversibleName) {
  struct Case {
    const char* picture;
    const char* file;
  };
  const Case cases[] = {{"../X", "..%2FX.OUT"},
                        {"/TMP/Z", "%2FTMP%2FZ.OUT"},
                        {"C:\\TMP\\Q", "C%3A%5CTMP%5CQ.OUT"},
                        {"A%B", "A%25B.OUT"},
                        {".", "..OUT"},
                        {"..", "...OUT"},
                        {"SPIDER", "SPIDER.OUT"}};
  TempDir root;
  // Where the names would lead as paths: the parent of the current directory, and a TMP folder
  // at the root of the drive.
  std::filesystem::create_directory(root / "work");
  std::filesystem::create_directory(root / "TMP");
  std::vector<StoredPicture> pictures;
  std::string command;
  std::string expected = BannerText();
  std::vector<std::string> files = {"BMPUSER.RES"};
  for (const Case& c : cases) {
    pictures.push_back(Picture(c.picture, kSpider));
    // Extracted in the order of the cases within one run, so the expected messages can be built up
    // in the same loop.
    command += std::string(" EXTRACT ") + c.picture;
    expected += std::string("Extracted to ") + c.file + "\n";
    files.push_back(c.file);
  }
  const Bytes library = test::LibraryBytes(pictures);
  {
    // The inner scope closes the stream, so the bytes are on disk before the program opens the
    // library.
    std::ofstream out(root / "work" / "BMPUSER.RES", std::ios::binary);
    out.write(reinterpret_cast<const char*>(library.data()),
              static_cast<std::streamsize>(library.size()));
  }
  // With "work" as the current directory and its parent as the drive root, a name taken as a path
  // would still land inside the temporary directory, where the checks below see it.
  dos::FileServices file_services(root / "work", root.path());
  std::string out;
  dos::Console console(&out);
  app::RunServices platform{file_services, console};
  const std::vector<std::string> words = app::SplitCommandTail(command);
  EXPECT_EQ(app::RunProgram(words, platform), 0);
  EXPECT_EQ(out, expected);
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(root / "work")) {
    found.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order, so both lists are sorted before they are compared.
  std::sort(found.begin(), found.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(found, files);
  for (const Case& c : cases) {
    std::ifstream in(root / "work" / c.file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, kSpider) << c.file;
  }
  // "../X" taken as a path would add X.OUT here, and the two names with TMP in them would put a
  // file in that folder.
  EXPECT_EQ(root.List(), (std::vector<std::string>{"TMP", "work"}));
  EXPECT_TRUE(std::filesystem::is_empty(root / "TMP"));
}

TEST(ExtractStoredTest, SlotsMarkedAsNotPackedAreUnpackedAllTheSame) {
  TempDir dir;
  const Bytes raw = {0x8A, 0x01, 0x02, 0x00, 7};  // ten 01s, then the literal 00 07
  dir.Write(
      "BMPUSER.RES",
      test::LibraryBytes(
          {{.name = "RAW", .stored = raw, .rlen = 5, .compressed = 0, .width = 5, .height = 1}}));
  EXPECT_EQ(RunTorvex(dir, "EXTRACT RAW").out, BannerText() + "Extracted to RAW.OUT\n");
  // Twelve bytes come out although Rlen is 5: the limit is the buffer of 5 + 128 = 133 bytes, not
  // Rlen itself.
  Bytes unpacked(10, 0x01);
  unpacked.push_back(0x00);
  unpacked.push_back(7);
  EXPECT_EQ(dir.Read("RAW.OUT"), unpacked);
}

TEST(ExtractStoredTest, ADamagedStreamIsCutAtTheEndOfItsBuffer) {
  TempDir dir;
  // Claims 10 bytes but unpacks to 254: what fits in Rlen + 128 bytes is written.
  dir.Write("BMPUSER.RES",
            test::LibraryBytes({{.name = "BAD", .stored = {0xFF, 3, 0xFF, 3}, .rlen = 10}}));
  EXPECT_EQ(RunTorvex(dir, "EXTRACT BAD").exit_code, 0);
  // Each FF 03 pair is a run of 127 threes. The buffer holds 10 + 128 = 138, so the first run fits
  // whole and the second gives 11 more.
  EXPECT_EQ(dir.Read("BAD.OUT"), Bytes(138, 3));
}

TEST(ExtractStoredTest, StoredBytesMissingFromTheFileAreADiskReadError) {
  TempDir dir;
  Bytes file = test::LibraryBytes({Picture("SHORT", kSpider)});
  // The index stays complete and only the last stored byte is gone, so the open succeeds and the
  // failure comes when the picture is read.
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
  // The size of a bare index: no picture data follows it.
  EXPECT_EQ(dir.Read("BMPUSER.RES").size(), kIndexSize);
}

}  // namespace
}  // namespace torvex::library
