// A run that only reads writes its sorted index back at its end. Another run that changes the
// library between this run's read and that end keeps its change: the write-back is left out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "platform/keyboard.h"
#include "platform/pc/machine.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::Bytes;
using test::TempDir;

// Runs `meanwhile` at the key wait: while the screen waits, the run holds no lock on the library.
class KeyboardThatWaitsFor : public Keyboard {
 public:
  explicit KeyboardThatWaitsFor(std::function<void()> meanwhile)
      : meanwhile_(std::move(meanwhile)) {}
  void WaitKey() override {
    if (meanwhile_) std::exchange(meanwhile_, nullptr)();
  }

 private:
  std::function<void()> meanwhile_;
};

// `command_line` in-process on an emulated PC with a screen, `meanwhile` running at its first key
// wait.
test::RunResult RunWithScreen(const TempDir& dir, std::string_view command_line,
                              std::function<void()> meanwhile) {
  dos::FileServices files(dir.path(), dir.path());
  files.SetDurable(false);
  test::RunResult result;
  dos::Console console(&result.out);
  std::unique_ptr<pc::Machine> machine = pc::MakeMachine();
  video::VideoSystem video(*machine, &files);
  KeyboardThatWaitsFor keyboard(std::move(meanwhile));
  app::RunServices platform{files, console, &video, &keyboard};
  result.exit_code = app::RunProgram(app::SplitCommandTail(command_line), platform);
  return result;
}

Bytes PictureFile() {
  test::IndexedImage image{.width = 4,
                           .height = 2,
                           .indices = {0, 1, 1, 0, 1, 0, 0, 1},
                           .colors = {{0, 0, 0}, {200, 10, 10}}};
  return test::WriteBmp(image, test::BmpKind::kIndexed8);
}

TEST(WriteBack, LeavesAChangeMadeMeanwhileByAnotherRun) {
  // The library as another program left it: its pictures out of name order, and without the
  // header entry of the index this program saves, so that a run that reads it has an index to
  // write back at its end.
  const Bytes library =
      test::LibraryBytes({test::UnpackedPicture("EEL", test::PatternBytes(1, 30)),
                          test::UnpackedPicture("ANT", test::PatternBytes(2, 30)),
                          test::UnpackedPicture("CAT", test::PatternBytes(3, 30))});
  struct Case {
    std::string meanwhile;  // the other run's command line; none is run when empty
    std::vector<std::string> pictures;
  };
  // Alone, the run writes its index back; an ADD of a new picture meanwhile changes the index in
  // place; a DEL puts a rebuilt file under the name.
  const std::vector<Case> cases = {
      {.meanwhile = "", .pictures = {"ANT", "CAT", "EEL"}},
      {.meanwhile = "ADD NEW.BMP", .pictures = {"ANT", "CAT", "EEL", "NEW"}},
      {.meanwhile = "DEL CAT", .pictures = {"ANT", "EEL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    TempDir dir;
    dir.Write("BMPUSER.RES", library);
    dir.Write("QARVGA.PAL", test::PaletteFile({{0, 0, 0}, {200, 10, 10}}));
    dir.Write("font8x8.fnt", Bytes(std::size_t{256} * 8, 0x5A));
    dir.Write("NEW.BMP", PictureFile());
    test::RunResult other;
    bool ran = false;
    const test::RunResult viewer = RunWithScreen(dir, "SHOW ANT", [&] {
      if (c.meanwhile.empty()) return;
      other = test::RunTorvex(dir, c.meanwhile);
      ran = true;
    });
    EXPECT_EQ(viewer.exit_code, 0) << viewer.out;
    if (ran) {
      EXPECT_EQ(other.exit_code, 0) << other.out;
    } else {
      // The index is written back in the order and with the header this program saves.
      EXPECT_EQ(test::IndexOf(dir.Read("BMPUSER.RES"))[0].Name.view(), "HEADER");
    }
    EXPECT_EQ(ran, !c.meanwhile.empty());
    std::vector<std::string> found;
    for (const auto& [name, bytes] : test::StoredPictures(dir.Read("BMPUSER.RES"))) {
      found.push_back(name);
    }
    EXPECT_EQ(found, c.pictures);
  }
}

// A run that changed the library before the screen waits for a key commits its index first: the
// picture it added is named on disk during the wait, so that another run's removal meanwhile
// keeps it.
TEST(WriteBack, APictureAddedBeforeTheScreenWaitsIsInTheIndexOnDisk) {
  const Bytes library =
      test::LibraryBytes({test::UnpackedPicture("ANT", test::PatternBytes(1, 30)),
                          test::UnpackedPicture("CAT", test::PatternBytes(2, 30))});
  for (const std::string meanwhile : {"", "DEL ANT"}) {
    SCOPED_TRACE(meanwhile);
    TempDir dir;
    dir.Write("BMPUSER.RES", library);
    dir.Write("QARVGA.PAL", test::PaletteFile({{0, 0, 0}, {200, 10, 10}}));
    dir.Write("font8x8.fnt", Bytes(std::size_t{256} * 8, 0x5A));
    dir.Write("NEW.BMP", PictureFile());
    bool named = false;
    const test::RunResult viewer = RunWithScreen(dir, "ADD NEW.BMP SHOW NEW", [&] {
      named = test::StoredPictures(dir.Read("BMPUSER.RES")).contains("NEW");
      if (!meanwhile.empty()) {
        EXPECT_EQ(test::RunTorvex(dir, meanwhile).exit_code, 0);
      }
    });
    EXPECT_EQ(viewer.exit_code, 0) << viewer.out;
    EXPECT_TRUE(named);
    std::vector<std::string> found;
    for (const auto& [name, bytes] : test::StoredPictures(dir.Read("BMPUSER.RES"))) {
      found.push_back(name);
    }
    const std::vector<std::string> expected = meanwhile.empty()
                                                  ? std::vector<std::string>{"ANT", "CAT", "NEW"}
                                                  : std::vector<std::string>{"CAT", "NEW"};
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
}  // namespace torvex
