// Makes every file operation of a run fail in turn and checks that no stop loses a picture.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/program.h"
#include "library/index.h"
#include "platform/keyboard.h"
#include "platform/pc/machine.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::Bytes;
using test::TempDir;

// The pictures a library file holds: name -> stored bytes, for every named slot with bytes.
using Pictures = std::map<std::string, Bytes>;

// The defaults stand for a file that is absent or cannot be read as a library: not loaded, and
// holding no pictures.
struct LoadedLibrary {
  bool loads = false;  // the index is complete and every name is valid
  Pictures pictures;
};

// Checks the size and every slot's name before it extracts a picture. Each early return leaves
// `pictures` empty, so a caller that looks for a picture in a damaged file counts it as not there.
LoadedLibrary Load(const Bytes& file) {
  LoadedLibrary loaded;
  if (file.size() < library::kIndexSize) return loaded;
  library::LibraryIndex index = test::IndexOf(file);
  // Slots count from 1 and kLastSlot is itself a slot, hence the inclusive bound.
  for (int slot = 1; slot <= library::kLastSlot; ++slot) {
    const library::PictureName& name = index[slot].Name;
    // Tested before the characters are read, so the loop below looks at no more than eight of
    // them.
    if (name.length > 8) return loaded;
    for (std::size_t i = 0; i < name.length; ++i) {
      // Bytes 80h to FEh make a name invalid; FFh and everything below 80h pass.
      if (name.chars[i] >= 0x80 && name.chars[i] <= 0xFE) return loaded;
    }
  }
  loaded.loads = true;
  loaded.pictures = test::StoredPictures(file);
  return loaded;
}

struct Scenario {
  std::string name;
  std::function<void(const TempDir&)> setup;
  std::string command_line;
  std::string library_name;  // the library whose pictures must survive
  // Pictures the run may replace: either their old or their new bytes may remain.
  std::vector<std::string> replaced;
  bool with_screen = false;         // the run has the emulated PC's screen and keyboard
  bool without_hard_links = false;  // links fail as on FAT, so a removal renames the library aside
};

// A key is pressed at once whenever the program waits for one.
class ImpatientKeyboard : public Keyboard {
 public:
  // Returns at once, so a run that waits for a key goes on without anyone at the keyboard.
  void WaitKey() override {}
};

using Prepare = std::function<void(dos::FileServices&)>;

// Runs the scenario's command line in-process, on an emulated PC with a screen if it asks for one.
test::RunResult RunScenario(const Scenario& scenario, const TempDir& dir,
                            const Prepare& prepare = {}) {
  if (!scenario.with_screen) return test::RunTorvex(dir, scenario.command_line, prepare);
  dos::FileServices files(dir.path(), dir.path());
  files.SetDurable(false);  // as in the runs without a screen
  if (prepare) prepare(files);
  test::RunResult result;
  dos::Console console(&result.out);
  std::unique_ptr<pc::Machine> machine = pc::MakeMachine();
  video::VideoSystem video(*machine, &files);
  ImpatientKeyboard keyboard;
  app::RunServices platform{files, console, &video, &keyboard};
  const std::vector<std::string> words = app::SplitCommandTail(scenario.command_line);
  result.exit_code = app::RunProgram(words, platform);
  result.operations = files.operations_done();
  return result;
}

// Runs the scenario once per file operation, the k-th one failing, and checks each outcome.
// Returns the number of fault points covered.
enum class FaultKind { kFailure, kShortWrite, kInterrupt };

int DriveEveryFault(const Scenario& scenario, FaultKind kind) {
  TempDir clean;
  scenario.setup(clean);
  Pictures before = Load(clean.Read(scenario.library_name)).pictures;
  dos::TestSeams plain;
  if (scenario.without_hard_links) plain.RefuseHardLinks();
  test::RunResult reference =
      RunScenario(scenario, clean, [&](dos::FileServices& f) { f.Install(&plain); });
  EXPECT_EQ(reference.exit_code, 0) << reference.out;
  Pictures after = Load(clean.Read(scenario.library_name)).pictures;

  const dos::DosError injected =
      kind == FaultKind::kInterrupt ? dos::DosError::kInterrupted : dos::DosError::kDiskWriteError;
  const std::string report = kind == FaultKind::kInterrupt
                                 ? "Run-time error 255: interrupted by the user."
                                 : "Run-time error 101: disk write error.";
  int covered = 0;
  for (std::uint64_t k = 1; k <= reference.operations; ++k) {
    TempDir dir;
    scenario.setup(dir);
    dos::TestSeams seams;
    seams.InjectFault(k, injected, kind == FaultKind::kShortWrite);
    if (scenario.without_hard_links) seams.RefuseHardLinks();
    test::RunResult run =
        RunScenario(scenario, dir, [&](dos::FileServices& f) { f.Install(&seams); });
    ++covered;
    SCOPED_TRACE(scenario.name + ", operation " + std::to_string(k) + "\n" + run.out);
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, static_cast<int>(injected));
      EXPECT_NE(run.out.find(report), std::string::npos);
    }
    // The stop path puts back a library that a removal had moved aside: no later run is needed.
    EXPECT_TRUE(dir.Exists(scenario.library_name)) << "the library is gone";
    LoadedLibrary library;
    if (dir.Exists(scenario.library_name)) {
      library = Load(dir.Read(scenario.library_name));
      EXPECT_TRUE(library.loads) << "the library no longer loads";
    }
    LoadedLibrary backup;
    if (dir.Exists("BMPLIB.bak")) backup = Load(dir.Read("BMPLIB.bak"));
    for (const auto& [name, bytes] : before) {
      auto kept = [&](const Pictures& pictures) {
        auto it = pictures.find(name);
        if (it == pictures.end()) return false;
        if (it->second == bytes) return true;
        bool replaced = std::find(scenario.replaced.begin(), scenario.replaced.end(), name) !=
                        scenario.replaced.end();
        return replaced && after.count(name) != 0 && it->second == after.at(name);
      };
      EXPECT_TRUE(kept(library.pictures) || kept(backup.pictures)) << "lost " << name;
    }
    // Pictures the run finished storing before the fault are in the library file.
    for (const auto& [name, bytes] : after) {
      std::string stored_line = name + " (Compressed Length = ";
      if (run.out.find(stored_line) != std::string::npos) {
        auto it = library.pictures.find(name);
        EXPECT_TRUE(it != library.pictures.end() && it->second == bytes) << "lost new " << name;
      }
    }
  }
  return covered;
}

Bytes SampleLibrary() {
  std::vector<test::StoredPicture> pictures;
  const char* names[] = {"ANT", "BEE", "CAT", "DOG", "EEL"};
  for (int i = 0; i < 5; ++i) {
    // The second byte differs per picture, 84h 01h for ANT up to 84h 05h for EEL, so bytes that
    // end up under the wrong name are noticed. The run of 4 agrees with the rlen and width of 4
    // below.
    Bytes stored = {0x84, static_cast<std::uint8_t>(i + 1)};  // a run of 4
    pictures.push_back({.name = names[i], .stored = stored, .rlen = 4, .width = 4, .height = 1});
  }
  return test::LibraryBytes(pictures);
}

// A small picture in the colours of a two-entry palette, different for each seed.
Bytes PictureFile(int seed) {
  test::IndexedImage image{
      .width = 5, .height = 3, .indices = {}, .colors = {{0, 0, 0}, {200, 10, 10}}};
  // One index per pixel, 15 in all, each 0 or 1 and so within the two colours.
  for (int i = 0; i < image.width * image.height; ++i) {
    image.indices.push_back(static_cast<std::uint8_t>((i * seed) % 3 == 0));
  }
  return test::WriteBmp(image, test::BmpKind::kIndexed8);
}

void WritePictures(const TempDir& dir) {
  dir.Write("BMPUSER.RES", SampleLibrary());
  // The same two colours as in the pictures PictureFile makes.
  dir.Write("QARVGA.PAL", test::PaletteFile({{0, 0, 0}, {200, 10, 10}}));
  // BEE and DOG are already in the sample library, so adding them replaces pictures; NEWA and NEWB
  // are new names.
  dir.Write("BEE.BMP", PictureFile(2));
  dir.Write("DOG.BMP", PictureFile(3));
  dir.Write("NEWA.BMP", PictureFile(5));
  dir.Write("NEWB.BMP", PictureFile(7));
}

// `at_least` is a floor for the three kinds together, so a scenario that hardly touches the disk
// cannot pass by testing next to nothing. A floor of 20 needs 7 operations per run: 3 x 7 = 21,
// while 3 x 6 = 18 fails.
void DriveEveryKind(const Scenario& scenario, int at_least) {
  int covered = 0;
  for (FaultKind kind : {FaultKind::kFailure, FaultKind::kShortWrite, FaultKind::kInterrupt}) {
    covered += DriveEveryFault(scenario, kind);
  }
  EXPECT_GE(covered, at_least);
  std::printf("%s: %d fault points covered\n", scenario.name.c_str(), covered);
}

TEST(FaultInjectionTest, AddThatReplacesTwoAndAddsTwoLosesNothing) {
  DriveEveryKind({.name = "ADD *.BMP",
                  .setup = WritePictures,
                  .command_line = "ADD *.BMP",
                  .library_name = "BMPUSER.RES",
                  .replaced = {"BEE", "DOG"}},
                 100);
}

// `replaced` is empty, so the five old pictures must keep their bytes in BMPUSER.RES or the
// backup. NEWA is checked once the output reports it stored.
TEST(FaultInjectionTest, AddAfterALibrarySwitchLosesNothing) {
  DriveEveryKind({.name = "/MAIN LIST /USER ADD NEWA.BMP",
                  .setup =
                      [](const TempDir& dir) {
                        WritePictures(dir);
                        dir.Write("BMPSTD.RES", SampleLibrary());
                      },
                  .command_line = "/MAIN LIST /USER ADD NEWA.BMP",
                  .library_name = "BMPUSER.RES",
                  .replaced = {}},
                 30);
}

TEST(FaultInjectionTest, ExtractLosesNothing) {
  DriveEveryKind({.name = "EXTRACT CAT",
                  .setup = [](const TempDir& dir) { dir.Write("BMPUSER.RES", SampleLibrary()); },
                  .command_line = "EXTRACT CAT",
                  .library_name = "BMPUSER.RES",
                  .replaced = {}},
                 20);
}

TEST(FaultInjectionTest, ShowAndSlideShowLoseNothing) {
  DriveEveryKind({.name = "SHOW CAT SLIDESHOW",
                  .setup =
                      [](const TempDir& dir) {
                        dir.Write("BMPUSER.RES", SampleLibrary());
                        dir.Write("QARVGA.PAL", test::PaletteFile({{0, 0, 0}, {200, 10, 10}}));
                        // 2048 bytes, eight for each of 256 characters.
                        dir.Write("font8x8.fnt", Bytes(256 * 8, 0x5A));
                      },
                  .command_line = "SHOW CAT SLIDESHOW",
                  .library_name = "BMPUSER.RES",
                  .replaced = {},
                  .with_screen = true},
                 20);
}

TEST(FaultInjectionTest, LibrarySwitchKeepsBothLibraries) {
  Scenario scenario{
      .name = "/MAIN LIST /USER LIST",
      .setup =
          [](const TempDir& dir) {
            dir.Write("BMPUSER.RES", SampleLibrary());
            dir.Write("BMPSTD.RES", SampleLibrary());
          },
      .command_line = "/MAIN LIST /USER LIST",
      .library_name = "BMPUSER.RES",
      .replaced = {},
  };
  DriveEveryKind(scenario, 10);
}

TEST(FaultInjectionTest, DeleteOfAMiddlePictureLosesNothing) {
  Scenario scenario{
      .name = "DEL CAT",
      .setup = [](const TempDir& dir) { dir.Write("BMPUSER.RES", SampleLibrary()); },
      .command_line = "DEL CAT",
      .library_name = "BMPUSER.RES",
      .replaced = {},
  };
  DriveEveryKind(scenario, 30);
  scenario.name += " without hard links";
  scenario.without_hard_links = true;
  DriveEveryKind(scenario, 30);
}

}  // namespace
}  // namespace torvex
