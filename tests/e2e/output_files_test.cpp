// The files the built program writes beside the library: none is written through a symbolic link
// planted at its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

// Runs one command for each output file, with a symbolic link already at that file's name pointing
// into a second directory. Each run must succeed, leave the link's target unchanged and put a
// regular, non-empty file where the link was. Every case gets fresh directories, so no output of
// an earlier command can satisfy a later check.
TEST(OutputFilesTest, APlantedLinkIsReplacedByTheFileAndItsTargetKept) {
  struct Case {
    const char* file;
    const char* command;
    const char* environment;
  };
  // SHOW runs with both display variables unset, so that the screen goes to a PNG file and not to
  // a window.
  const Case cases[] = {{"KEY.OUT", "EXTRACT KEY", ""},
                        {"PAL.TXT", "ADD NEW.BMP", ""},
                        {"TORVEX01.PNG", "SHOW KEY", "env -u DISPLAY -u WAYLAND_DISPLAY"}};
  std::vector<test::Rgb> colors;
  for (int i = 0; i < 256; ++i) colors.push_back({static_cast<std::uint8_t>(i), 0, 0});
  const test::IndexedImage image{4, 2, {0, 1, 1, 0, 1, 0, 0, 1}, {colors[0], colors[1]}};
  const Bytes precious = {'k', 'e', 'e', 'p'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir elsewhere;
    elsewhere.Write("target", precious);
    TempDir dir;
    dir.Write("QARVGA.PAL", test::PaletteFile(colors));
    dir.Write("NEW.BMP", test::WriteBmp(image, test::BmpKind::kIndexed8));
    dir.Write("BMPUSER.RES", test::LibraryBytes({{.name = "KEY",
                                                  .stored = test::Packed({1, 1, 1, 1}),
                                                  .rlen = 4,
                                                  .width = 4,
                                                  .height = 1}}));
    fs::create_symlink(elsewhere / "target", dir / c.file);
    const test::RunResult run = test::RunTorvexBinary(dir, c.command, c.environment);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(elsewhere.Read("target"), precious);
    // The target's directory must also gain no new file beside it.
    EXPECT_EQ(elsewhere.List(), std::vector<std::string>{"target"});
    // symlink_status does not follow links; a plain status call would also accept a link left in
    // place, since its target is a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.file)));
    EXPECT_FALSE(dir.Read(c.file).empty());
  }
}

}  // namespace
}  // namespace torvex
