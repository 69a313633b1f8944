// A disk that fills up at any point of an ADD: the run names the file it could not write, and every
// picture that a line of the run says it stored is in the library.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/program.h"
#include "library/index.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::Bytes;
using test::TempDir;
using Pictures = std::map<std::string, Bytes>;

struct FullDiskRun {
  int exit_code = 0;
  std::string out;
  std::string errors;
  std::uint64_t operations = 0;
};

// Runs `command_line` in-process in `dir`, the disk full from operation `full_from` on (0: never).
FullDiskRun RunWithDiskFullAt(const TempDir& dir, std::string_view command_line,
                              std::uint64_t full_from) {
  dos::FileServices files(dir.path(), dir.path());
  files.SetDurable(false);
  dos::TestSeams seams;
  seams.FillDiskAt(full_from);
  files.Install(&seams);
  FullDiskRun run;
  dos::Console console(&run.out, &run.errors);
  app::RunServices platform{files, console};
  run.exit_code = app::RunProgram(app::SplitCommandTail(command_line), platform);
  run.operations = files.operations_done();
  return run;
}

Bytes PictureFile(int seed) {
  test::IndexedImage image{
      .width = 5, .height = 3, .indices = {}, .colors = {{0, 0, 0}, {200, 10, 10}}};
  for (int i = 0; i < image.width * image.height; ++i) {
    image.indices.push_back(static_cast<std::uint8_t>((i * seed) % 3 == 0));
  }
  return test::WriteBmp(image, test::BmpKind::kIndexed8);
}

void WritePictures(const TempDir& dir, bool with_library) {
  if (with_library) {
    std::vector<test::StoredPicture> pictures;
    for (const char* name : {"ANT", "BEE", "CAT"}) {
      pictures.push_back({.name = name, .stored = {0x84, 1}, .rlen = 4, .width = 4, .height = 1});
    }
    dir.Write("BMPUSER.RES", test::LibraryBytes(pictures));
  }
  dir.Write("QARVGA.PAL", test::PaletteFile({{0, 0, 0}, {200, 10, 10}}));
  dir.Write("BEE.BMP", PictureFile(2));
  dir.Write("NEWA.BMP", PictureFile(5));
  dir.Write("NEWB.BMP", PictureFile(7));
  dir.Write("NEWC.BMP", PictureFile(11));
}

struct Case {
  const char* what;
  bool with_library;
  const char* command_line;
};

// What each line of a failed run may name, and why.
const std::set<std::string> kNamedFiles = {"BMPUSER.RES", "PAL.TXT"};

TEST(FullDiskTest, AddNamesTheFileItCouldNotWriteAndClaimsNoPictureItDidNotStore) {
  const Case cases[] = {
      {"new pictures into a library", true, "ADD NEW*.BMP"},
      {"the first pictures of a new library", false, "ADD NEW*.BMP"},
      {"a replacement and new pictures", true, "ADD *.BMP"},
  };
  // Each of these outcomes must be met somewhere in the table: a picture refused for want of
  // room, and an index that went in place without its journal.
  bool refused_picture = false;
  bool unjournaled_index = false;
  for (const Case& c : cases) {
    TempDir clean;
    WritePictures(clean, c.with_library);
    const Pictures before =
        c.with_library ? test::StoredPictures(clean.Read("BMPUSER.RES")) : Pictures{};
    const FullDiskRun reference = RunWithDiskFullAt(clean, c.command_line, 0);
    ASSERT_EQ(reference.exit_code, 0) << c.what << "\n" << reference.out << reference.errors;
    const Pictures stored = test::StoredPictures(clean.Read("BMPUSER.RES"));
    for (std::uint64_t at = 1; at <= reference.operations + 1; ++at) {
      TempDir dir;
      WritePictures(dir, c.with_library);
      const FullDiskRun run = RunWithDiskFullAt(dir, c.command_line, at);
      SCOPED_TRACE(std::string(c.what) + ", disk full from operation " + std::to_string(at) + "\n" +
                   run.out + run.errors);
      const Pictures now =
          dir.Exists("BMPUSER.RES") ? test::StoredPictures(dir.Read("BMPUSER.RES")) : Pictures{};
      // No line claims a picture that is not stored, and nothing that was there is lost.
      for (const auto& [name, bytes] : stored) {
        if (run.out.find(name + " (Compressed Length = ") == std::string::npos) continue;
        EXPECT_TRUE(now.contains(name) && now.at(name) == bytes) << "claimed, not stored: " << name;
      }
      for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(now.contains(name)) << "lost " << name;
      }
      if (run.errors.find(".torvex-journal: cannot be written (the disk is full, or failing)") !=
          std::string::npos) {
        unjournaled_index = true;
      }
      if (run.exit_code == 0) continue;
      // A failed run names the file it could not write.
      EXPECT_EQ(run.exit_code, 101);
      EXPECT_NE(run.out.find("Run-time error 101: disk write error."), std::string::npos);
      bool named = false;
      for (const std::string& file : kNamedFiles) {
        named = named ||
                run.errors.find("torvex: " + file + ": disk write error; ") != std::string::npos;
      }
      EXPECT_TRUE(named) << "no file named";
      for (const char* picture : {"BEE", "NEWA", "NEWB", "NEWC"}) {
        const std::string refused = std::string(picture) + " is not stored in it";
        if (run.errors.find(refused) == std::string::npos) continue;
        refused_picture = true;
        EXPECT_EQ(run.out.find(std::string(picture) + " (Compressed Length = "), std::string::npos);
      }
    }
  }
  EXPECT_TRUE(refused_picture);
  EXPECT_TRUE(unjournaled_index);
}

// An ADD into an empty library marks its appends with a journal first. When the disk fills before
// an index names them, the run ends with the library empty and the marking journal gone, so that
// the next run has nothing to repair and says nothing of a stopped ADD.
TEST(FullDiskTest, AnAddIntoAnEmptyLibraryThatFindsNoRoomLeavesItEmptyAndNoJournal) {
  const Bytes empty(library::kIndexSize, 0);
  TempDir clean;
  WritePictures(clean, false);
  clean.Write("BMPUSER.RES", empty);
  const FullDiskRun reference = RunWithDiskFullAt(clean, "ADD NEWA.BMP", 0);
  ASSERT_EQ(reference.exit_code, 0) << reference.out << reference.errors;
  bool dropped = false;
  for (std::uint64_t at = 1; at <= reference.operations; ++at) {
    TempDir dir;
    WritePictures(dir, false);
    dir.Write("BMPUSER.RES", empty);
    const FullDiskRun run = RunWithDiskFullAt(dir, "ADD NEWA.BMP", at);
    SCOPED_TRACE("disk full from operation " + std::to_string(at) + "\n" + run.out + run.errors);
    if (run.exit_code == 0) continue;
    EXPECT_EQ(run.exit_code, 101);
    // The index may be written back in its saved form, but with nothing behind it.
    EXPECT_EQ(dir.Read("BMPUSER.RES").size(), library::kIndexSize);
    EXPECT_TRUE(test::StoredPictures(dir.Read("BMPUSER.RES")).empty());
    EXPECT_FALSE(dir.Exists(".BMPUSER.RES.torvex-journal"));
    if (run.errors.find("NEWA is not stored in it") != std::string::npos) dropped = true;
    const FullDiskRun next = RunWithDiskFullAt(dir, "LIST", 0);
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.errors, "");
  }
  // The disk filled at least once between the marking journal and the picture's index.
  EXPECT_TRUE(dropped);
}

}  // namespace
}  // namespace torvex
