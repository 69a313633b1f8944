/*
 * Checks that the functions which build pictures, archives, sheets and palettes in memory return
 * the bytes the command line writes to disk. The fixture fills a library from the sample pictures.
 * A test runs a command in that directory and compares its files with what the matching function
 * returns for a view of the same library; the test of a damaged picture compares two commands
 * instead. Where a test alters the index, it writes the library back before any command or view
 * reads it.
 */
#include "app/qarres/outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/qarres/qarres.h"
#include "tests/qarres/qarres_run.h"
#include "tests/support/library_files.h"

namespace torvex::test {
namespace {

// A directory holding the sample pictures as torvex ADD stores them in BMPUSER.RES.
class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("QARVGA.PAL", SamplePaletteFile());
    for (const auto& entry : std::filesystem::directory_iterator(TORVEX_SAMPLES_DIR)) {
      // The comparison is exact, so only names ending in upper-case .BMP are copied.
      if (entry.path().extension() != ".BMP") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      dir.Write(entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {}));
    }
    // Every test reads the library this command makes, so a failure here stops the test before its
    // body runs.
    ASSERT_EQ(RunTorvexBinary(dir, "ADD '*.BMP'").exit_code, 0);
  }

  // The library opened as the reading commands open it, and the game palette.
  struct Opened {
    explicit Opened(const TempDir& dir) : opened(qarres::PlaceOf((dir / "BMPUSER.RES").string())) {
      io.err = std::tmpfile();
      // ASSERT returns from the function it stands in and cannot be used in a constructor, so a
      // failed open is only recorded.
      EXPECT_TRUE(qarres::OpenIndexedView(io, opened));
      qarres::Options options;
      options.palette = (dir / "QARVGA.PAL").string();
      palette = *qarres::FindPalette(io, options, &opened.place);
    }
    ~Opened() { std::fclose(io.err); }
    // The destructor closes io.err, and a copy would close the same stream a second time.
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    qarres::Io io;
    qarres::OpenedView opened;
    bmp::GamePalette palette;
  };

  TempDir dir;
};

TEST_F(OutputsTest, EachPictureAtEachScaleIsWhatExportWritesAndEachPixelASquare) {
  Opened library(dir);
  const std::vector<int> slots = qarres::SlotsInUse(library.opened.view.index);
  ASSERT_GE(slots.size(), 10u);
  // Scale 1 has to come first, because it writes the x1 directory that the larger scales are
  // compared with.
  for (const int scale : {1, 2, 3, 16}) {
    SCOPED_TRACE(scale);
    std::string out = std::to_string(scale);
    out.insert(0, 1, 'x');
    const QarresRun run =
        RunQarres(dir, "export BMPUSER.RES -o " + out + " --scale " + std::to_string(scale));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Names are worked out for all the slots together, and names[i] belongs to slots[i].
    const std::vector<std::string> names =
        qarres::ExportFileNames(library.opened.view.index, slots, qarres::PictureFormat::kPng);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const qarres::PictureFile file = qarres::ExportPicture(
          library.opened.view, slots[i], qarres::PictureFormat::kPng, scale, library.palette);
      ASSERT_TRUE(file.refusal.empty() && file.warning.empty());
      EXPECT_EQ(file.bytes, dir.Read(out + "/" + names[i])) << names[i];
      if (scale == 1) continue;
      const RgbPicture one = DecodeRgbPng(dir.Read("x1/" + names[i]));
      const RgbPicture big = DecodeRgbPng(file.bytes);
      ASSERT_EQ(big.width, one.width * scale);
      ASSERT_EQ(big.height, one.height * scale);
      for (int y = 0; y < big.height; ++y) {
        for (int x = 0; x < big.width; ++x) {
          // Integer division maps each block of scale by scale pixels to one source pixel: at
          // scale 3, columns 6 to 8 all read column 2.
          ASSERT_EQ(big.At(x, y), one.At(x / scale, y / scale)) << x << "," << y;
        }
      }
    }
  }
  // BMP files are the picture's own size, and --scale does not make them larger.
  ASSERT_EQ(RunQarres(dir, "export BMPUSER.RES --format bmp -o bmp").exit_code, 0);
  const std::vector<std::string> bmps =
      qarres::ExportFileNames(library.opened.view.index, slots, qarres::PictureFormat::kBmp);
  EXPECT_EQ(qarres::ExportPicture(library.opened.view, slots[0], qarres::PictureFormat::kBmp, 1,
                                  library.palette)
                .bytes,
            dir.Read("bmp/" + bmps[0]));
  const QarresRun scaled_bmp = RunQarres(dir, "export BMPUSER.RES --format bmp --scale 2 -o b2");
  // The command must fail with exit code 2 and leave no output directory behind.
  EXPECT_EQ(scaled_bmp.exit_code, 2);
  EXPECT_FALSE(dir.Exists("b2"));
}

// The members of a ZIP archive, by name in their order, through Python's own reader.
std::vector<std::pair<std::string, Bytes>> Members(const TempDir& dir, const std::string& zip) {
  const std::string list = "members.txt";
  // The call to testzip checks the CRC of every member. Each time stamp must be the start of 1980,
  // the earliest a ZIP entry can hold, since a real clock time would make two archives of the same
  // pictures differ. The prefix on the unpacked files keeps them from overwriting others in the
  // directory.
  const std::string command = "cd '" + dir.path().string() +
                              "' && /usr/bin/python3 -c \"import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "assert z.testzip() is None\n"
                              "for i in z.infolist():\n"
                              "    assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time\n"
                              "    open('unzipped-' + i.filename, 'wb').write(z.read(i))\n"
                              "    print(i.filename)\n\" " +
                              zip + " > " + list;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::pair<std::string, Bytes>> members;
  std::ifstream in(dir / list);
  // The script prints one name per line in the order of the archive's own directory, so the vector
  // keeps that order for the tests.
  for (std::string name; std::getline(in, name);) {
    members.emplace_back(name, dir.Read("unzipped-" + name));
  }
  return members;
}

TEST_F(OutputsTest, TheArchiveHoldsExportsFilesInItsOrderAndIsTheSameEachTime) {
  // Two slots of one name (a damaged index): the second file is named after its slot.
  Bytes file = dir.Read("BMPUSER.RES");
  library::LibraryIndex index = IndexOf(file);
  index[2].Name = index[1].Name;
  // The index stands at the start of the library file, so copying its bytes back there leaves the
  // picture data behind it in place.
  const std::vector<std::uint8_t> bytes = library::IndexBytes(index);
  std::copy(bytes.begin(), bytes.end(), file.begin());
  dir.Write("BMPUSER.RES", file);

  struct Case {
    const char* arguments;
    const char* directory;
    const char* suffix;
  };
  for (const Case& c : {Case{"", "png", ".png"}, Case{" --format bmp", "bmp", ".bmp"},
                        Case{" --scale 4", "png4", ".png"}}) {
    SCOPED_TRACE(c.arguments);
    const std::string zip = std::string(c.directory) + ".zip";
    ASSERT_EQ(
        RunQarres(dir, std::string("export BMPUSER.RES -o ") + c.directory + c.arguments).exit_code,
        0);
    // The .zip ending of the output name asks for an archive instead of a directory. The other
    // arguments match the run above, which makes that directory the reference.
    const QarresRun run = RunQarres(dir, "export BMPUSER.RES -o " + zip + c.arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::pair<std::string, Bytes>> members = Members(dir, zip);
    std::vector<std::string> files;
    // A directory iterator has no set order, so these names serve only for the count. Contents are
    // compared by name and the order is checked against ExportFileNames.
    for (const auto& entry : std::filesystem::directory_iterator(dir / c.directory)) {
      files.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(members.size(), files.size());
    ASSERT_GE(members.size(), 10u);
    // Slot 2 now shares the name of slot 1, so the second member gets ~2 before the suffix: two
    // pictures called PIC would give PIC.png and PIC~2.png.
    const std::string first_again = qarres::SafeFileName(index[1].Name.view()) + "~2" + c.suffix;
    EXPECT_EQ(members[1].first, first_again);
    for (const auto& [name, contents] : members) {
      EXPECT_EQ(contents, dir.Read(std::string(c.directory) + "/" + name)) << name;
    }
    // Slot order, as export writes them.
    Opened library(dir);
    const std::vector<int> slots = qarres::SlotsInUse(library.opened.view.index);
    // One side must be a std::string, because comparing two character pointers would compare
    // addresses.
    const qarres::PictureFormat format =
        c.suffix == std::string(".png") ? qarres::PictureFormat::kPng : qarres::PictureFormat::kBmp;
    const std::vector<std::string> names =
        qarres::ExportFileNames(library.opened.view.index, slots, format);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(members[i].first, names[i]);
    // Made again, the archive is the same bytes; the function gives those bytes.
    const Bytes first = dir.Read(zip);
    ASSERT_EQ(
        RunQarres(dir, "export BMPUSER.RES -o again.zip" + std::string(c.arguments)).exit_code, 0);
    EXPECT_EQ(dir.Read("again.zip"), first);
    // The function takes the scale as a number, so it has to agree with the one in the arguments:
    // 4 for the last case, 1 for the others.
    const int scale = std::string(c.arguments) == " --scale 4" ? 4 : 1;
    const qarres::ExportArchive archive =
        qarres::ExportZip(library.opened.view, slots, format, scale, library.palette);
    EXPECT_TRUE(archive.failure.empty() && archive.problems.empty());
    EXPECT_EQ(archive.bytes, first);
  }
}

TEST_F(OutputsTest, ADamagedPictureIsLeftOutOfTheArchiveWithExportsLine) {
  Bytes file = dir.Read("BMPUSER.RES");
  library::LibraryIndex index = IndexOf(file);
  index[3].Start = static_cast<std::int32_t>(file.size());  // its bytes past the end
  const std::vector<std::uint8_t> bytes = library::IndexBytes(index);
  std::copy(bytes.begin(), bytes.end(), file.begin());
  dir.Write("BMPUSER.RES", file);
  const QarresRun directory = RunQarres(dir, "export BMPUSER.RES -o png");
  const QarresRun zip = RunQarres(dir, "export BMPUSER.RES -o all.zip");
  EXPECT_EQ(zip.exit_code, 1);
  // Both forms of export must report the damaged picture in the same words, so the directory run
  // supplies the expected text.
  EXPECT_EQ(zip.err, directory.err);
  EXPECT_NE(zip.err.find("lie outside the file; not exported"), std::string::npos) << zip.err;
  const std::vector<std::pair<std::string, Bytes>> members = Members(dir, "all.zip");
  // The directory export leaves out the same picture, so its file count is the number of members
  // to expect.
  EXPECT_EQ(members.size(), std::distance(std::filesystem::directory_iterator(dir / "png"),
                                          std::filesystem::directory_iterator()));
}

TEST_F(OutputsTest, SheetAndPaletteAreTheBytesTheirCommandsWrite) {
  Opened library(dir);
  // Both scales write the same sheet.png, so each comparison has to follow its own run.
  for (const int scale : {1, 3}) {
    ASSERT_EQ(
        RunQarres(dir, "sheet BMPUSER.RES -o sheet.png --scale " + std::to_string(scale)).exit_code,
        0);
    const qarres::SheetFile sheet = qarres::DrawSheet(library.opened.view, scale, library.palette);
    EXPECT_TRUE(sheet.damaged.empty());
    EXPECT_EQ(sheet.bytes, dir.Read("sheet.png"));
  }
  // The ending of the output name chooses between the two palette formats.
  ASSERT_EQ(RunQarres(dir, "palette -o p.gpl").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "palette -o p.png").exit_code, 0);
  EXPECT_EQ(qarres::PaletteGpl(library.palette), dir.Read("p.gpl"));
  // The namespace is needed: the test helper of the same name encodes an IndexedImage, while this
  // function draws the game palette.
  EXPECT_EQ(qarres::PalettePng(library.palette), dir.Read("p.png"));
}

}  // namespace
}  // namespace torvex::test
