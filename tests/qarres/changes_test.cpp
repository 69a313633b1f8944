/*
 * Checks renaming and deleting a picture in a library, both through the qarres command line and
 * through the functions a front end calls. Each test starts from a library that torvex itself
 * built in a temporary directory, makes a change or a request that must fail, and then compares
 * the files byte for byte with what they were. The torvex binary serves as the reference: its LIST
 * and EXTRACT must see a renamed picture, and its DEL must leave the same library as the delete
 * function. Requests name a picture by slot and name together, so one made from an outdated view
 * is turned down.
 */
#include "app/qarres/changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/qarres/qarres.h"
#include "library/index.h"
#include "tests/qarres/qarres_run.h"
#include "tests/support/library_files.h"

namespace torvex::test {
namespace {

// The sample pictures as torvex ADD stores them in BMPUSER.RES.
class ChangesTest : public ::testing::Test {
 protected:
  void SetUp() override { Fill(dir); }

  // Static and given its directory, so that a test can build a second, identical library beside
  // the fixture's own.
  static void Fill(const TempDir& in) {
    in.Write("QARVGA.PAL", SamplePaletteFile());
    for (const auto& entry : std::filesystem::directory_iterator(TORVEX_SAMPLES_DIR)) {
      // The comparison is case-sensitive: a file ending in .bmp would be left out.
      if (entry.path().extension() != ".BMP") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      // The stream buffer iterator reads raw bytes; a formatted one would skip those that look
      // like white space.
      in.Write(entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(file), {}));
    }
    // The quotes keep a shell from expanding the pattern, so torvex gets it as written. A failure
    // here returns from Fill alone: gtest then skips the test body if SetUp made the call, but a
    // test that calls Fill itself runs on.
    ASSERT_EQ(RunTorvexBinary(in, "ADD '*.BMP'").exit_code, 0);
  }

  // What torvex EXTRACT writes of picture `name`.
  Bytes Extract(const std::string& name) const {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(RunTorvexBinary(dir, "EXTRACT " + name).exit_code, 0);
    return dir.Read(name + ".OUT");
  }

  qarres::LibraryPlace Place() const { return qarres::PlaceOf((dir / "BMPUSER.RES").string()); }

  TempDir dir;
};

TEST_F(ChangesTest, RenameChangesTheIndexAloneAndListAndExtractSeeTheNewName) {
  const Bytes before = dir.Read("BMPUSER.RES");
  // Taken before the rename, as the picture can no longer be extracted under this name afterwards.
  const Bytes gem = Extract("GEM");
  // The old name is given in lower case and still finds GEM; the new one is stored as ZIRCON.
  const QarresRun run = RunQarres(dir, "rename BMPUSER.RES gem Zircon");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const Bytes after = dir.Read("BMPUSER.RES");
  // The pictures' bytes are where they were.
  ASSERT_EQ(after.size(), before.size());
  // The size check above must come first: this form of std::equal reads as many bytes from `after`
  // as `before` has, without looking for its end.
  EXPECT_TRUE(std::equal(before.begin() + library::kIndexSize, before.end(),
                         after.begin() + library::kIndexSize));
  const std::string list = RunTorvexBinary(dir, "LIST").out;
  EXPECT_NE(list.find("ZIRCON"), std::string::npos) << list;
  // The blank after the name keeps a longer name that merely begins with GEM from matching.
  EXPECT_EQ(list.find("GEM "), std::string::npos) << list;
  EXPECT_EQ(Extract("ZIRCON"), gem);
  // Saved sorted, as every run saves an index: the last slot in use is the new name's.
  const library::LibraryIndex index = IndexOf(after);
  // Slot 0 is not a picture: its Clen gives the number of the last slot in use, and the pictures
  // start at slot 1.
  EXPECT_EQ(index[static_cast<std::size_t>(index[0].Clen)].Name.view(), "ZIRCON");
  // No temporary file may be left beside the library.
  for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".torvex-"), std::string::npos);
  EXPECT_EQ(RunQarres(dir, "check BMPUSER.RES").exit_code, 0);
}

TEST_F(ChangesTest, ARefusedRenameSaysWhyAndLeavesTheLibraryAsItWas) {
  const Bytes before = dir.Read("BMPUSER.RES");
  struct Case {
    const char* arguments;
    int exit_code;
    const char* err;
  };
  // Each `err` is only the beginning of the expected message, so a row can stop before a part that
  // varies, such as the slot number after "(slot ". Exit code 2 marks a wrong number of arguments,
  // 1 a request that was understood but refused. The arguments pass through a shell, which strips
  // the quotes and runs printf to make the byte E9h (octal 351).
  const std::vector<Case> cases = {
      {"BMPUSER.RES NOPE X", 1, "qarres: BMPUSER.RES: NOPE: no such picture\n"},
      {"BMPUSER.RES GEM key", 1, "qarres: BMPUSER.RES: KEY: another picture has that name (slot "},
      {"BMPUSER.RES GEM A.B", 1, "qarres: A.B: the new name holds \".\", which ends the name"},
      {"BMPUSER.RES GEM 'A\\B'", 1, "qarres: A\\B: the new name holds \"\\\", which ends"},
      {"BMPUSER.RES GEM C:X", 1, "qarres: C:X: the new name holds \":\""},
      {"BMPUSER.RES GEM ''", 1, "qarres: the new name is empty"},
      {"BMPUSER.RES GEM NINECHARS", 1, "qarres: NINECHARS: the new name is longer than the 8"},
      {"BMPUSER.RES GEM 'A B'", 1, "qarres: A B: the new name holds a space or a control byte"},
      {"BMPUSER.RES GEM \"$(printf 'X\\351')\"", 1,
       "qarres: X\xE9: the new name holds a byte from 80h to FEh"},
      {"BMPUSER.RES GEM", 2, "qarres: rename: needs a LIBRARY, the picture's NAME and its NEW"},
      {"BMPUSER.RES GEM A B", 2, "qarres: rename: needs a LIBRARY"},
      {"MISSING.RES GEM A", 1, "qarres: MISSING.RES: no such library\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const QarresRun run = RunQarres(dir, std::string("rename ") + c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Position 0 means that the message starts with the expected text; finding it further on would
    // fail.
    EXPECT_EQ(run.err.find(c.err), 0u) << run.err;
    EXPECT_EQ(dir.Read("BMPUSER.RES"), before);
  }
  // A refused rename must not create the library it failed to find.
  EXPECT_FALSE(dir.Exists("MISSING.RES"));
}

TEST_F(ChangesTest, TheFunctionsTellAPictureNoLongerThereFromANameTakenOrRefused) {
  const library::LibraryIndex index = IndexOf(dir.Read("BMPUSER.RES"));
  const std::optional<int> gem = library::FindSlot(index, "GEM");
  const std::optional<int> key = library::FindSlot(index, "KEY");
  ASSERT_TRUE(gem && key);
  struct Case {
    qarres::PictureAt picture;
    const char* new_name;
    qarres::ChangeOutcome outcome;
  };
  // Slot and name must both fit: KEY exists but not in GEM's slot, and GEMS is not what GEM's slot
  // holds. The name "key" counts as taken by KEY, so case does not matter.
  const std::vector<Case> cases = {
      {{*gem, "KEY"}, "RUBY", qarres::ChangeOutcome::kNotThere},  // another picture's slot
      {{*gem, "GEMS"}, "RUBY", qarres::ChangeOutcome::kNotThere},
      {{1025, "GEM"}, "RUBY", qarres::ChangeOutcome::kNotThere},
      {{*gem, "GEM"}, "key", qarres::ChangeOutcome::kNameTaken},
      {{*gem, "GEM"}, "A/B", qarres::ChangeOutcome::kNameRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_name);
    const qarres::ChangeResult result =
        qarres::RenameInLibrary(Place(), c.picture, c.new_name, nullptr);
    EXPECT_EQ(result.outcome, c.outcome) << result.reason;
    if (c.outcome == qarres::ChangeOutcome::kNameTaken) {
      // The slot reported is that of the picture already holding the name, not of the one to be
      // renamed.
      EXPECT_EQ(result.slot, *key);
    }
    if (c.outcome == qarres::ChangeOutcome::kNameRefused) {
      EXPECT_FALSE(result.reason.empty());
    }
    // Checked after every case, because all of them use the slots found at the start and rely on
    // the index staying as it was.
    EXPECT_EQ(library::IndexBytes(IndexOf(dir.Read("BMPUSER.RES"))), library::IndexBytes(index));
  }
  // The new name sorts before the others, so the picture moves: the result carries its new slot
  // and the name as stored, in capitals.
  const qarres::ChangeResult renamed =
      qarres::RenameInLibrary(Place(), {*gem, "GEM"}, "aa", nullptr);
  ASSERT_EQ(renamed.outcome, qarres::ChangeOutcome::kDone);
  EXPECT_EQ(renamed.name, "AA");
  EXPECT_EQ(renamed.slot, 1);  // first by name
  EXPECT_EQ(IndexOf(dir.Read("BMPUSER.RES"))[1].Name.view(), "AA");
  // The old name is no longer there for a second request made from what the first saw.
  EXPECT_EQ(qarres::RenameInLibrary(Place(), {*gem, "GEM"}, "BB", nullptr).outcome,
            qarres::ChangeOutcome::kNotThere);
  // A missing library has an outcome of its own, distinct from a missing picture.
  EXPECT_EQ(
      qarres::RenameInLibrary(qarres::PlaceOf((dir / "NONE.RES").string()), {1, "A"}, "B", nullptr)
          .outcome,
      qarres::ChangeOutcome::kNoLibrary);
}

// A change that stops says why, as a value for a front end and in one line of qarres rename, and
// leaves the library as it was: an index that does not load, an interrupt before the first step.
TEST_F(ChangesTest, AChangeThatStopsSaysWhyAndLeavesTheLibraryAsItWas) {
  Bytes damaged = dir.Read("BMPUSER.RES");
  // Slot 0 takes the first kEntrySize bytes, so this is the third byte of the entry in slot 1.
  damaged[library::kEntrySize + 2] = 0x85;  // a name byte no index holds
  dir.Write("BMPUSER.RES", damaged);
  const std::string unloadable =
      "Bad characters detected in bitmap index. Probably attempting to access an OLD bmp "
      "library, or the bmp library has become corrupted.";
  const QarresRun run = RunQarres(dir, "rename BMPUSER.RES GEM ZIRCON");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "qarres: BMPUSER.RES: " + unloadable + "\n");
  // Both calls run while the list is built, before the first check in the body. The outcome is
  // kStopped and not kNotThere, since the index fails to load before any picture can be looked up.
  for (const qarres::ChangeResult& result :
       {qarres::RenameInLibrary(Place(), {0, "GEM"}, "ZIRCON", nullptr),
        qarres::DeleteInLibrary(Place(), {0, "GEM"}, nullptr)}) {
    EXPECT_EQ(result.outcome, qarres::ChangeOutcome::kStopped);
    EXPECT_EQ(result.reason, unloadable);
    ASSERT_TRUE(result.stop.has_value());
    EXPECT_FALSE(result.stop->is_run_time_error());
  }
  EXPECT_EQ(dir.Read("BMPUSER.RES"), damaged);

  // The fixture's library is damaged by now, so the interrupt is tried on a fresh one.
  const TempDir whole;
  Fill(whole);
  const Bytes before = whole.Read("BMPUSER.RES");
  const qarres::LibraryPlace place = qarres::PlaceOf((whole / "BMPUSER.RES").string());
  // Already set when the calls begin, so each must notice it before changing anything. The type is
  // the one a signal handler may write to.
  const volatile std::sig_atomic_t interrupted = 1;
  for (const qarres::ChangeResult& result :
       {qarres::RenameInLibrary(place, {0, "GEM"}, "ZIRCON", &interrupted),
        qarres::DeleteInLibrary(place, {0, "GEM"}, &interrupted)}) {
    EXPECT_EQ(result.outcome, qarres::ChangeOutcome::kStopped);
    EXPECT_EQ(result.reason, dos::DescribeError(dos::DosError::kInterrupted));
    ASSERT_TRUE(result.stop.has_value());
    EXPECT_EQ(result.stop->error(), dos::DosError::kInterrupted);
  }
  EXPECT_EQ(whole.Read("BMPUSER.RES"), before);
  // The delete stopped before it had made its backup.
  EXPECT_FALSE(whole.Exists("BMPLIB.bak"));
}

// Deletes the same picture from two identical libraries, one with torvex DEL and one with the
// function, and expects identical files.
TEST_F(ChangesTest, DeleteIsTorvexDelWithItsBackupAndTellsAPictureNoLongerThere) {
  const TempDir by_torvex;
  Fill(by_torvex);
  const Bytes before = dir.Read("BMPUSER.RES");
  const RunResult del = RunTorvexBinary(by_torvex, "DEL SCROLL");
  ASSERT_EQ(del.exit_code, 0);

  const std::optional<int> slot = library::FindSlot(IndexOf(before), "SCROLL");
  ASSERT_TRUE(slot);
  // A name that is only the start of the right one, the right name one slot too far, and a name
  // that no picture has.
  for (const qarres::PictureAt& gone :
       {qarres::PictureAt{*slot, "SCROL"}, qarres::PictureAt{*slot + 1, "SCROLL"},
        qarres::PictureAt{0, "NOPE"}}) {
    EXPECT_EQ(qarres::DeleteInLibrary(Place(), gone, nullptr).outcome,
              qarres::ChangeOutcome::kNotThere);
    EXPECT_EQ(dir.Read("BMPUSER.RES"), before);
    // This has to be checked before the delete that succeeds, which does write the backup.
    EXPECT_FALSE(dir.Exists("BMPLIB.bak"));
  }
  const qarres::ChangeResult deleted = qarres::DeleteInLibrary(Place(), {*slot, "SCROLL"}, nullptr);
  ASSERT_EQ(deleted.outcome, qarres::ChangeOutcome::kDone) << deleted.reason;
  // The slot the picture had before it was removed.
  EXPECT_EQ(deleted.slot, *slot);
  EXPECT_EQ(deleted.name, "SCROLL");
  EXPECT_EQ(dir.Read("BMPUSER.RES"), by_torvex.Read("BMPUSER.RES"));
  // The backup holds the whole library as it was before the delete.
  EXPECT_EQ(dir.Read("BMPLIB.bak"), before);
  EXPECT_EQ(by_torvex.Read("BMPLIB.bak"), before);
  // Repeating the request finds no SCROLL in that slot, so no other picture is deleted in its
  // place.
  EXPECT_EQ(qarres::DeleteInLibrary(Place(), {*slot, "SCROLL"}, nullptr).outcome,
            qarres::ChangeOutcome::kNotThere);
}

}  // namespace
}  // namespace torvex::test
