/*
 * Checks the library index first as a plain array of slots, for sorting, name order and lookup,
 * and then as part of an open library. Slot 0 is the header and pictures start at slot 1, so
 * searches and sorts leave slot 0 out. The PictureIndex test compares its lookup tables with a
 * plain scan after each random change. The file tests share a fixture and mostly follow one path:
 * write a library file, open it, perhaps change it, close it, and compare the bytes on disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/commands.h"
#include "library/library.h"
#include "library/rename.h"
#include "tests/support/test_support.h"

namespace torvex::library {
namespace {

using test::Bytes;
using test::LibraryBytes;
using test::StoredPicture;
using test::TempDir;

// Collects the names of slots 1 to count, leaving out the header in slot 0.
std::vector<std::string> Names(const LibraryIndex& index, int count) {
  std::vector<std::string> names;
  for (int slot = 1; slot <= count; ++slot) names.emplace_back(index[slot].Name.view());
  return names;
}

TEST(SortIndexTest, SortsByNameAndMovesWholeSlots) {
  LibraryIndex index{};
  const char* names[] = {"ZED", "ANT", "BEE", "CAT", "DOG"};
  for (int slot = 1; slot <= 5; ++slot) {
    index[slot].Name.Assign(names[slot - 1]);
    // Start and Clen mark where a slot came from, so a sort that moved names without their other
    // fields would be caught.
    index[slot].Start = slot * 100;
    index[slot].Clen = static_cast<std::uint16_t>(slot);
  }
  // Both bounds are included. ZED goes from slot 1 to 5 and takes Start 100 with it; ANT comes
  // from slot 2 with Start 200.
  SortIndex(index, 1, 5);
  EXPECT_EQ(Names(index, 5), (std::vector<std::string>{"ANT", "BEE", "CAT", "DOG", "ZED"}));
  EXPECT_EQ(index[1].Start, 200);
  EXPECT_EQ(index[5].Start, 100);
  EXPECT_EQ(index[5].Clen, 1);
}

// The sort does not keep equal names in their old order, and the resulting order is pinned here
// because it decides which of two pictures with the same name a lookup finds first.
TEST(SortIndexTest, EqualNamesFollowThePartitionSteps) {
  // B, A, B ends as A (old 2), B (old 3), B (old 1).
  LibraryIndex index{};
  index[1].Name.Assign("B");
  index[1].Start = 1;
  index[2].Name.Assign("A");
  index[2].Start = 2;
  index[3].Name.Assign("B");
  index[3].Start = 3;
  SortIndex(index, 1, 3);
  EXPECT_EQ(Names(index, 3), (std::vector<std::string>{"A", "B", "B"}));
  EXPECT_EQ(index[1].Start, 2);
  EXPECT_EQ(index[2].Start, 3);
  EXPECT_EQ(index[3].Start, 1);
}

TEST(NameOrderTest, BytesThenLength) {
  EXPECT_TRUE(NameLess("", "A"));
  EXPECT_TRUE(NameLess("BAT", "BATS"));
  EXPECT_TRUE(NameLess("BATS", "CAT"));
  EXPECT_TRUE(NameLess("Z", "\xFF"));  // unsigned comparison
  // The order is strict: a name is not less than itself, which sorting relies on when names
  // repeat.
  EXPECT_FALSE(NameLess("CAT", "CAT"));
}

TEST(FindSlotTest, ExactNameNoCaseFolding) {
  LibraryIndex index{};
  index[2].Name.Assign("SPIDER");
  index[4].Name.Assign("SPIDER");
  // Slots 2 and 4 share the name, and the lower slot wins.
  EXPECT_EQ(FindSlot(index, "SPIDER"), 2);
  EXPECT_EQ(FindSlot(index, "spider"), std::nullopt);
  EXPECT_EQ(FindSlot(index, "SPIDE"), std::nullopt);
  // Slot 0 has no name here either, but the search begins at slot 1.
  EXPECT_EQ(FindSlot(index, ""), 1);  // the first slot without a name
  // The last slot belongs to the search range, so a loop that ended one early would fail here.
  index[kLastSlot].Name.Assign("LAST");
  EXPECT_EQ(FindSlot(index, "LAST"), kLastSlot);
  // A shorter name over a longer one: the bytes behind it are not part of it.
  index[7].Name.Assign("MOTHWING");
  index[7].Name.Assign("MOT");
  EXPECT_EQ(FindSlot(index, "MOT"), 7);
  EXPECT_EQ(FindSlot(index, "MOTH"), std::nullopt);
  EXPECT_EQ(FindSlot(index, "MOTHWING"), std::nullopt);
  // A length byte past eight stands for the eight characters the record holds.
  index[9].Name.Assign("ABCDEFGH");
  index[9].Name.length = 200;
  EXPECT_EQ(FindSlot(index, "ABCDEFGH"), 9);
  EXPECT_EQ(FindSlot(index, "ABCDEFGHI"), std::nullopt);
}

// The name and free-slot tables of the open index against a pass over the slots, through a run
// of changes of every kind: entries set (names that come, go, repeat and change), renames, and
// whole-index changes (assign, sort, decode, clear) between them.
TEST(PictureIndexTest, ItsTablesAnswerAsAPassOverTheSlotsAfterEveryChange) {
  // The plain scan that FirstFree is held against: a slot is free when its Clen is 0, whatever its
  // name, and there is no answer when all are taken.
  auto first_free = [](const LibraryIndex& entries) -> std::optional<int> {
    for (int slot = 1; slot <= kLastSlot; ++slot) {
      if (entries[slot].Clen == 0) return slot;
    }
    return std::nullopt;
  };
  // So few names over so many slots make repeats common. The empty name stands for unnamed slots,
  // and MOT is the start of MOTHWING.
  const std::vector<std::string> names{"", "A", "B", "SPIDER", "MOTHWING", "MOT", "LAST"};
  PictureIndex index;
  // A fixed seed gives the same changes on each run, so a step number in a failure message can be
  // reached again.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t below) {
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat after short cycles, so they are dropped. The result
    // lies between 0 and below - 1, and below must not be 0.
    return (seed >> 8) % below;
  };
  for (int step = 0; step < 4000; ++step) {
    // Runs from 1 to kLastSlot, so the header slot is not picked.
    const std::size_t slot = 1 + next(kLastSlot);
    const std::string& name = names[next(static_cast<std::uint32_t>(names.size()))];
    // Values 0 to 4 each pick one special change; the other 15 of 20 set a single entry.
    switch (next(20)) {
      case 0: {
        // Changes a copy and hands it back whole, so the tables have to be rebuilt from entries
        // they did not see change.
        LibraryIndex whole = index.entries();
        whole[1 + next(kLastSlot)].Name.Assign(name);
        index.Assign(whole);
        break;
      }
      case 1: index.NameAndSort(); break;
      case 2: {
        const std::vector<std::uint8_t> bytes = index.Bytes();
        // The span has a fixed length, so the vector must hold kIndexSize bytes and stay alive
        // through the call.
        index.Decode(std::span<const std::uint8_t, kIndexSize>(bytes.data(), kIndexSize));
        break;
      }
      case 3:
        // One step in 200 on average, so the index has time to fill up between clears.
        if (next(10) == 0) index.Clear();
        break;
      case 4: index.Rename(slot, name); break;
      default: {
        IndexEntry entry = index[slot];
        entry.Name.Assign(name);
        // Gives 0, 1 or 2, so about a third of these changes free the slot or leave it free.
        entry.Clen = static_cast<std::uint16_t>(next(3));
        index.Set(slot, entry);
        // Whole slots taken up most of the time, so that the first free one moves on.
        if (next(2) == 0) {
          const std::optional<int> free = index.FirstFree();
          if (free) {
            entry.Clen = 1;
            index.Set(static_cast<std::size_t>(*free), entry);
          }
        }
      }
    }
    // Stops at the first difference, since later steps would build on tables that are already
    // wrong.
    ASSERT_EQ(index.FirstFree(), first_free(index.entries())) << "step " << step;
    for (const std::string& wanted : names) {
      ASSERT_EQ(index.Find(wanted), FindSlot(index.entries(), wanted))
          << "step " << step << ", name \"" << wanted << "\"";
    }
  }
}

// Gives each test its own directory, console text and library state, all joined up but with no
// library opened yet.
class LibraryFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  dos::FileServices files{dir.path()};
  std::string out;
  dos::Console console{&out};
  // Members are built in the order they are declared, and this one takes files and console, which
  // in turn take dir and out. It has to stay last.
  LibraryState library{files, console};
};

TEST_F(LibraryFileTest, MissingLibraryIsCreatedEmptyAndSavedWithHeader) {
  OpenLibrary(library, "BMPUSER.RES");
  // Opening creates the file as zeros; the header name comes in with the save on closing.
  EXPECT_EQ(dir.Read("BMPUSER.RES"), Bytes(kIndexSize, 0));
  CloseLibrary(library);
  Bytes expected(kIndexSize, 0);
  // The length byte of "HEADER", with its six characters right behind. The header's Clen stays 0,
  // as no slot has a name.
  expected[0] = 6;
  std::copy_n("HEADER", 6, expected.begin() + 1);
  EXPECT_EQ(dir.Read("BMPUSER.RES"), expected);
  EXPECT_EQ(out, "");
}

// A rename changes the name that finds a picture, and the one a store of the old name then
// finds free: the tables of the open index follow it.
TEST_F(LibraryFileTest, ARenamedPictureIsFoundByItsNewNameAndItsOldNameIsFree) {
  // 84 01 is a run of four ones, which matches the Rlen of 4. The different run values tell the
  // two pictures apart after their slots have moved.
  dir.Write("BMPUSER.RES", LibraryBytes({{.name = "ANT", .stored = {0x84, 1}, .rlen = 4},
                                         {.name = "BEE", .stored = {0x84, 2}, .rlen = 4}}));
  OpenLibrary(library, "BMPUSER.RES");
  ASSERT_EQ(library.index.Find("ANT"), 1);
  ASSERT_EQ(RenamePicture(library, 1, "ANT", "ZED").outcome, RenameOutcome::kRenamed);
  // Sorted as saved: BEE, ZED.
  EXPECT_EQ(library.index.Find("ANT"), std::nullopt);
  EXPECT_EQ(library.index.Find("BEE"), 1);
  EXPECT_EQ(library.index.Find("ZED"), 2);
  EXPECT_EQ(library.index.FirstFree(), 3);
  // ANT is a new picture now, in the first free slot; ZED is still the renamed one.
  const bmp::Picture picture{.Width = 4, .Height = 1, .pixels = {7, 7, 7, 7}};
  // Find gives nothing for ANT after the rename, so the store is told that the name is new.
  ASSERT_EQ(StorePicture(library, "ANT", library.index.Find("ANT").has_value(), picture),
            StoreOutcome::kStored);
  EXPECT_EQ(library.index.Find("ANT"), 3);
  CloseLibrary(library);
  const std::map<std::string, Bytes> stored = test::StoredPictures(dir.Read("BMPUSER.RES"));
  // Looked up by name, because closing sorts the slots again. The data must have stayed with the
  // renamed entry.
  EXPECT_EQ(stored.at("ZED"), (Bytes{0x84, 1}));
  EXPECT_EQ(stored.at("BEE"), (Bytes{0x84, 2}));
  EXPECT_TRUE(stored.contains("ANT"));
}

TEST_F(LibraryFileTest, KeepsTheBytesBehindNamesAndSlotZerosOtherFields) {
  Bytes file = LibraryBytes({{.name = "AB", .stored = {1, 2}, .rlen = 2}});
  file[1 + 2] = 'x';  // behind the name "AB"
  file[1 + 7] = 'y';  // slot 0, the last name byte, which "HEADER" leaves alone
  file[17] = 0x34;    // slot 0's Chk
  // The last name byte of slot 1, well behind the two characters of "AB".
  file[kEntrySize + 1 + 7] = 'z';
  dir.Write("BMPUSER.RES", file);
  OpenLibrary(library, "BMPUSER.RES");
  CloseLibrary(library);
  // Within an entry the length is byte 0, the name bytes 1 to 8, Clen starts at 13 and Chk at 17.
  Bytes saved = dir.Read("BMPUSER.RES");
  EXPECT_EQ(saved[0], 6);
  EXPECT_EQ(std::string(saved.begin() + 1, saved.begin() + 7), "HEADER");
  EXPECT_EQ(saved[8], 'y');
  EXPECT_EQ(saved[13], 1);  // slot 0's Clen: the highest named slot
  EXPECT_EQ(saved[17], 0x34);
  EXPECT_EQ(saved[kEntrySize + 8], 'z');
  EXPECT_EQ(std::vector<std::uint8_t>(saved.begin() + kIndexSize, saved.end()), (Bytes{1, 2}));
}

TEST_F(LibraryFileTest, ShortIndexStopsWithoutTouchingTheFile) {
  // One byte short of a whole index, the closest a file can come without being accepted.
  dir.Write("BMPUSER.RES", Bytes(kIndexSize - 1, 0));
  EXPECT_THROW(OpenLibrary(library, "BMPUSER.RES"), dos::Halt);
  EXPECT_EQ(out, "Uable to load index. Probably attempting to access an OLD bmp library!\n");
  // The write-back after a stop must not save an index that was never loaded, or it would replace
  // the user's file.
  WriteBackAfterStop(library);
  EXPECT_EQ(dir.Read("BMPUSER.RES"), Bytes(kIndexSize - 1, 0));
}

TEST_F(LibraryFileTest, ValidatesNamesOfEverySlotButTheHeader) {
  struct Case {
    int slot;
    std::uint8_t length;
    std::uint8_t byte;  // put in the first name character
    bool accepted;
  };
  // Covers both ends of the checked slots, a length just over eight, and both ends of the refused
  // bytes, 0x80 and 0xFE, with 0xFF accepted again. Slot 0 passes even with length 200 and a byte
  // of 0x90.
  const Case cases[] = {
      {1, 9, 'A', false},  {1024, 9, 'A', false}, {5, 1, 0x80, false},
      {5, 1, 0xFE, false}, {5, 1, 0xFF, true},    {5, 1, 'a', true},
      {5, 1, 0x01, true},  {0, 200, 0x90, true},  {5, 8, 'A', true},
  };
  for (const Case& c : cases) {
    Bytes file(kIndexSize, 0);
    std::size_t at = static_cast<std::size_t>(c.slot) * kEntrySize;
    file[at] = c.length;
    file[at + 1] = c.byte;
    dir.Write("BMPUSER.RES", file);
    out.clear();
    // A new state for each case, so nothing loaded by an earlier one can affect the result; the
    // console text is shared and is cleared above.
    LibraryState fresh(files, console);
    bool accepted = true;
    try {
      OpenLibrary(fresh, "BMPUSER.RES");
    } catch (const dos::Halt& halt) {
      accepted = false;
      // A refused index is the program's own stop with its own message, not a run-time error with
      // a number.
      EXPECT_FALSE(halt.is_run_time_error());
    }
    EXPECT_EQ(accepted, c.accepted) << "slot " << c.slot << " byte " << int{c.byte};
    if (!c.accepted) {
      EXPECT_EQ(out,
                "Bad characters detected in bitmap index. Probably attempting to access an OLD\n"
                "bmp library, or the bmp library has become corrupted.\n");
    }
  }
}

TEST_F(LibraryFileTest, ExactlyTheIndexIsAnEmptyLibrary) {
  dir.Write("BMPUSER.RES", Bytes(kIndexSize, 0));
  OpenLibrary(library, "BMPUSER.RES");
  // An index without any pictures still counts as loaded, unlike one that is too short.
  EXPECT_TRUE(library.index_describes_file);
  EXPECT_EQ(FindSlot(library.index, "A"), std::nullopt);
}

TEST_F(LibraryFileTest, SaveOfOneNamedSlotChangesNothingButTheHeader) {
  dir.Write("BMPUSER.RES", LibraryBytes({{.name = "ONE", .stored = {5}, .rlen = 1}}));
  Bytes before = dir.Read("BMPUSER.RES");
  OpenLibrary(library, "BMPUSER.RES");
  CloseLibrary(library);
  Bytes after = dir.Read("BMPUSER.RES");
  // Slot 0 is left out, as saving writes the header name and the highest named slot there. The
  // remaining slots and the stored data must match.
  EXPECT_TRUE(std::equal(before.begin() + kEntrySize, before.end(), after.begin() + kEntrySize));
}

TEST_F(LibraryFileTest, ReadOnlyLibraryEndsInTheRunTimeError) {
  Bytes file = LibraryBytes({{.name = "KEEP", .stored = {1}, .rlen = 1}});
  dir.Write("BMPUSER.RES", file);
  ::chmod((dir / "BMPUSER.RES").c_str(), 0444);
  try {
    OpenLibrary(library, "BMPUSER.RES");
    // Reached when the open does not throw, which would otherwise let the test pass without
    // checking the error.
    FAIL() << "opened a read-only library";
  } catch (const dos::Halt& halt) {
    EXPECT_EQ(halt.error(), dos::DosError::kAccessDenied);
  }
  EXPECT_EQ(dir.Read("BMPUSER.RES"), file);
}

TEST_F(LibraryFileTest, AnOpenThatFailsForAnotherReasonNeverRecreatesTheLibrary) {
  Bytes file = LibraryBytes({{.name = "KEEP", .stored = {1, 2, 3}, .rlen = 3}});
  dir.Write("BMPUSER.RES", file);
  dos::TestSeams seams;
  // The file exists but opening it fails for want of handles. Taking that for a missing library
  // would create an empty one over KEEP.
  seams.InjectFault(1, dos::DosError::kTooManyOpenFiles);
  files.Install(&seams);
  EXPECT_THROW(OpenLibrary(library, "BMPUSER.RES"), dos::Halt);
  EXPECT_EQ(dir.Read("BMPUSER.RES"), file);
}

}  // namespace
}  // namespace torvex::library
