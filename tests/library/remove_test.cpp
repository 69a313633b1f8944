/*
 * Runs the whole program with DEL commands on a library file in a temporary directory, then checks
 * the printed text, the library and its backup. Pictures are built in memory, turned into library
 * bytes and written before the run; afterwards the index and the stored data are read back from
 * the files. A removal leaves the former library in BMPLIB.bak and the remaining pictures packed
 * without gaps in BMPUSER.RES. The last test repeats two removals with a fault at one file
 * operation after another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "library/commands.h"
#include "tests/support/test_support.h"

namespace torvex::library {
namespace {

using test::BannerText;
using test::Bytes;
using test::RunTorvex;
using test::StoredPicture;
using test::TempDir;

// Pictures whose stored bytes differ in length and content, so that a misplaced Start shows.
StoredPicture Picture(const std::string& name, std::uint8_t seed) {
  // A count byte and then that many copies of it: seed 3 gives the four bytes 3 3 3 3 with Rlen 3
  // and Chk 9. The stored length is one more than Rlen, so mixing up the two shows.
  Bytes literal = {seed};
  literal.insert(literal.end(), seed, seed);
  return {.name = name,
          .stored = literal,
          .rlen = seed,
          .chk = static_cast<std::uint16_t>(seed * 3),
          .compressed = 1,
          .width = seed,
          .height = 1};
}

std::vector<StoredPicture> Pictures(std::initializer_list<const char*> names) {
  std::vector<StoredPicture> pictures;
  // Seeds count up from 3, so the pictures have 4, 5, 6 and so on stored bytes, and no two in a
  // library are equally long.
  std::uint8_t seed = 3;
  for (const char* name : names) pictures.push_back(Picture(name, seed++));
  return pictures;
}

// The library file as a save leaves it when its names are already in order: slot 0 named
// "HEADER" with the number of the highest named slot.
Bytes Saved(Bytes file, std::uint16_t highest) {
  // The name begins with its length. Bytes 13 and 14 are slot 0's Clen, low byte first, which here
  // holds a slot number instead of a size: 3 is stored as 3, 0.
  file[0] = 6;
  std::copy_n("HEADER", 6, file.begin() + 1);
  file[13] = static_cast<std::uint8_t>(highest);
  file[14] = static_cast<std::uint8_t>(highest >> 8);
  return file;
}

using test::StoredPictures;

TEST(RemoveTest, DeletingSlot3OfFiveCompactsInFormerSlotOrder) {
  TempDir dir;
  const std::vector<StoredPicture> pictures = Pictures({"ZED", "ANT", "CAT", "BEE", "DOG"});
  const Bytes before = test::LibraryBytes(pictures);
  dir.Write("BMPUSER.RES", before);
  test::RunResult run = RunTorvex(dir, "DEL cat");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + "CAT deleted.\n");
  EXPECT_EQ(dir.Read("BMPLIB.bak"), before);

  // The data keeps the former slot order ZED ANT BEE DOG; the save at the end sorts the slots.
  const Bytes after = dir.Read("BMPUSER.RES");
  const LibraryIndex index = test::IndexOf(after);
  EXPECT_EQ(index[0].Name.view(), "HEADER");
  EXPECT_EQ(index[0].Clen, 4);
  const std::vector<std::pair<std::string, const StoredPicture*>> order = {
      {"ZED", &pictures.at(0)},
      {"ANT", &pictures.at(1)},
      {"BEE", &pictures.at(3)},
      {"DOG", &pictures.at(4)}};
  // Each Start is 24600 plus the lengths before it: ZED at 24600 with 4 bytes, ANT at 24604 with
  // 5, BEE at 24609 with 7, DOG at 24616 with 8. CAT's 6 bytes leave no gap.
  std::int32_t start = 24600;
  Bytes data;
  for (const auto& [name, picture] : order) {
    std::optional<int> slot = FindSlot(index, name);
    // Ends the test if the name is gone, since the next line dereferences the slot.
    ASSERT_TRUE(slot) << name;
    const IndexEntry& e = index[*slot];
    EXPECT_EQ(e.Start, start) << name;
    EXPECT_EQ(e.Clen, picture->stored.size());
    EXPECT_EQ(e.Rlen, picture->rlen);
    EXPECT_EQ(e.Chk, picture->chk);
    EXPECT_EQ(e.Width, picture->width);
    start += e.Clen;
    data.insert(data.end(), picture->stored.begin(), picture->stored.end());
  }
  // Sorting moves index entries only: ZED goes to slot 4 while its data stays first in the file.
  EXPECT_EQ(index[1].Name.view(), "ANT");
  EXPECT_EQ(index[4].Name.view(), "ZED");
  for (int slot = 5; slot <= kLastSlot; ++slot) EXPECT_EQ(index[slot].Clen, 0);
  EXPECT_EQ(Bytes(after.begin() + 24600, after.end()), data);
}

TEST(RemoveTest, TheArgumentIsSplitAsADosPath) {
  // The drive, the directories with either slash and everything from the first dot on are dropped,
  // and case is ignored, so each form names SPIDER.
  for (const char* argument :
       {"C:\\PICS\\SPIDER.BMP", "spider", "pics/spider.bmp", "SPIDER.X.Y", "A:SPIDER"}) {
    TempDir dir;
    dir.Write("BMPUSER.RES", test::LibraryBytes(Pictures({"ANT", "SPIDER", "ZED"})));
    test::RunResult run = RunTorvex(dir, std::string("DEL ") + argument);
    EXPECT_EQ(run.out, BannerText() + "SPIDER deleted.\n") << argument;
    EXPECT_FALSE(FindSlot(test::IndexOf(dir.Read("BMPUSER.RES")), "SPIDER")) << argument;
  }
  // The name is cut to eight characters, so LONGNAMES finds LONGNAME.
  TempDir dir;
  dir.Write("BMPUSER.RES", test::LibraryBytes(Pictures({"LONGNAME"})));
  EXPECT_EQ(RunTorvex(dir, "DELETE LONGNAMES.BMP").out, BannerText() + "LONGNAME deleted.\n");
}

TEST(RemoveTest, ALargeBackupIsReplacedAndNoProcessIsLeftToWaitFor) {
  TempDir dir;
  // Large enough that the copy takes several steps and the old backup is freed in the background.
  std::vector<StoredPicture> pictures;
  // Adds up the expected size of the new library: the index and every picture but P7.
  std::size_t kept_size = kIndexSize;
  for (int i = 0; i < 180; ++i) {
    std::string name("P");
    name.append(std::to_string(i));
    pictures.push_back({.name = std::move(name),
                        .stored = test::PatternBytes(i, 40000 + static_cast<std::size_t>(i)),
                        .rlen = 1,
                        .width = 1,
                        .height = 1});
    if (i != 7) kept_size += pictures.back().stored.size();
  }
  const Bytes before = test::LibraryBytes(pictures);
  dir.Write("BMPUSER.RES", before);
  // At 8 MiB the old backup is larger than the library of about 7.2 MB, so a tail left over from
  // it would break the comparison.
  dir.Write("BMPLIB.bak", Bytes(8u << 20, 0x55));
  test::RunResult run = RunTorvex(dir, "DEL P7");
  EXPECT_EQ(run.out, BannerText() + "P7 deleted.\n");
  EXPECT_EQ(dir.Read("BMPLIB.bak"), before);
  std::map<std::string, Bytes> kept = StoredPictures(before);
  kept.erase("P7");
  const Bytes after = dir.Read("BMPUSER.RES");
  EXPECT_EQ(StoredPictures(after), kept);
  EXPECT_EQ(after.size(), kept_size);
  // With no child left, waitpid fails with ECHILD; it would return 0 for one still running and a
  // process id for one that ended but was not waited for. errno is cleared first so that an older
  // value cannot pass for the answer.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RemoveTest, ANameNotInTheLibraryTouchesNoFile) {
  TempDir dir;
  // The library already has the form a save gives it, so it compares equal byte for byte even if
  // the run saves the index.
  const Bytes library = Saved(test::LibraryBytes(Pictures({"ANT", "BEE", "CAT"})), 3);
  dir.Write("BMPUSER.RES", library);
  dir.Write("BMPLIB.bak", Bytes{1, 2, 3});
  // The second argument ends in the component X, so the search is for a picture X, and ANT stays
  // although ANT.BMP stands in the path.
  test::RunResult run = RunTorvex(dir, "DEL NOPE DEL ANT.BMP\\X");
  EXPECT_EQ(run.out, BannerText());
  EXPECT_EQ(dir.Read("BMPUSER.RES"), library);
  EXPECT_EQ(dir.Read("BMPLIB.bak"), (Bytes{1, 2, 3}));
}

TEST(RemoveTest, AnEmptyNameTakesTheFirstFreeSlot) {
  TempDir dir;
  const Bytes before = test::LibraryBytes(Pictures({"ANT", "BEE"}));
  dir.Write("BMPUSER.RES", before);
  // Nothing precedes the dot, and the empty name matches that of a free slot. The removal then
  // runs in full, backup included, but takes away no picture.
  test::RunResult run = RunTorvex(dir, "DEL .BMP");
  EXPECT_EQ(run.out, BannerText() + " deleted.\n");
  EXPECT_EQ(dir.Read("BMPLIB.bak"), before);
  EXPECT_EQ(StoredPictures(dir.Read("BMPUSER.RES")), StoredPictures(before));
}

TEST(RemoveTest, AnEmptyNameInAFullLibraryDoesNothing) {
  TempDir dir;
  std::vector<StoredPicture> pictures;
  // Names every slot from 1 to kLastSlot, so no empty name is left to match and the removal ends
  // before a backup is made.
  for (int i = 1; i <= kLastSlot; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "P%d", i);
    pictures.push_back({.name = name, .stored = {0x81, 1}, .rlen = 1});
  }
  dir.Write("BMPUSER.RES", test::LibraryBytes(pictures));
  EXPECT_EQ(RunTorvex(dir, "DEL .BMP").out, BannerText());
  EXPECT_FALSE(dir.Exists("BMPLIB.bak"));
}

TEST(RemoveTest, NamedSlotsWithoutBytesAreDropped) {
  TempDir dir;
  std::vector<StoredPicture> pictures = Pictures({"ANT", "GHOST", "BEE", "CAT"});
  pictures[1].stored.clear();  // Clen 0
  dir.Write("BMPUSER.RES", test::LibraryBytes(pictures));
  EXPECT_EQ(RunTorvex(dir, "DEL CAT").out, BannerText() + "CAT deleted.\n");
  const LibraryIndex index = test::IndexOf(dir.Read("BMPUSER.RES"));
  EXPECT_FALSE(FindSlot(index, "GHOST"));
  // Only slots with bytes are kept, so GHOST goes along with CAT. BEE moves from slot 3 to slot 2,
  // with Start 24600 + 4 = 24604.
  EXPECT_EQ(index[0].Clen, 2);
  EXPECT_EQ(index[2].Name.view(), "BEE");
  EXPECT_EQ(index[2].Start, 24600 + std::int32_t(pictures[0].stored.size()));
}

TEST(RemoveTest, AnOldBackupIsReplaced) {
  TempDir dir;
  const Bytes before = test::LibraryBytes(Pictures({"ANT", "BEE"}));
  dir.Write("BMPUSER.RES", before);
  dir.Write("bmplib.bak", Bytes(30000, 0x55));  // found whatever its case
  EXPECT_EQ(RunTorvex(dir, "DEL ANT").exit_code, 0);
  // Just one backup remains, under the spelling BMPLIB.bak; the lower-case file does not stay
  // beside it.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BMPLIB.bak", "BMPUSER.RES"}));
  EXPECT_EQ(dir.Read("BMPLIB.bak"), before);
}

TEST(RemoveTest, ABackupThatCannotBeDeletedStopsWithTheLibraryUnchanged) {
  for (test::RunWay way : test::kBothWays) {
    for (bool read_only_file : {false, true}) {
      SCOPED_TRACE(std::string(read_only_file ? "a read-only file, " : "a directory, ") +
                   test::WayName(way));
      TempDir dir;
      const Bytes before = test::LibraryBytes(Pictures({"ANT", "BEE"}));
      dir.Write("BMPUSER.RES", before);
      if (read_only_file) {
        // On a POSIX system a file's own mode does not prevent its deletion, so the refusal has to
        // come from a look at the mode, as with the read-only attribute of DOS.
        dir.Write("BMPLIB.bak", Bytes(10, 0x55));
        ::chmod((dir / "BMPLIB.bak").c_str(), 0444);
      } else {
        std::filesystem::create_directory(dir / "BMPLIB.bak");
      }
      // LIST stands after the failing DEL to show that the run ends there: no table follows the
      // error.
      test::RunResult run = test::RunTorvexAs(way, dir, "DEL ANT LIST");
      EXPECT_EQ(run.exit_code, 5);
      EXPECT_EQ(run.out, BannerText() + "Run-time error 5: access denied.\n");
      EXPECT_EQ(dir.Read("BMPUSER.RES"), before);
      if (read_only_file) {
        EXPECT_EQ(dir.Read("BMPLIB.bak"), Bytes(10, 0x55));
      } else {
        EXPECT_TRUE(std::filesystem::is_directory(dir / "BMPLIB.bak"));
      }
    }
  }
}

TEST(RemoveTest, TwoRemovalsInOneRunLeaveABackupThatDescribesItsData) {
  TempDir dir;
  const Bytes before = test::LibraryBytes(Pictures({"ANT", "BEE", "CAT", "DOG"}));
  dir.Write("BMPUSER.RES", before);
  test::RunResult run = RunTorvex(dir, "DEL ANT DEL CAT");
  EXPECT_EQ(run.out, BannerText() + "ANT deleted.\nCAT deleted.\n");
  // Each removal makes its own backup, so the last one holds the library as it stood between the
  // two: BEE, CAT and DOG. Its index has to fit the data that the first removal had already moved.
  std::map<std::string, Bytes> all = StoredPictures(before);
  all.erase("ANT");
  EXPECT_EQ(StoredPictures(dir.Read("BMPLIB.bak")), all);
  all.erase("CAT");
  EXPECT_EQ(StoredPictures(dir.Read("BMPUSER.RES")), all);
}

TEST(RemoveTest, AStopAfterARemovalKeepsTheCompactedLibrary) {
  TempDir dir;
  const Bytes before = test::LibraryBytes(Pictures({"ANT", "BEE", "CAT"}));
  dir.Write("BMPUSER.RES", before);
  // The second DEL has no argument and ends the run; the index that reaches the file must still
  // fit the data moved by the first.
  test::RunResult run = RunTorvex(dir, "DEL BEE DEL");
  EXPECT_EQ(run.out, BannerText() + "BEE deleted.\ninsufficient number of parameters\n");
  std::map<std::string, Bytes> kept = StoredPictures(before);
  kept.erase("BEE");
  EXPECT_EQ(StoredPictures(dir.Read("BMPUSER.RES")), kept);
}

// Every file operation of two removals fails in turn, cleanly and as a short write: the run stops
// with the report of that operation, and each picture that was in the library before and was not
// reported deleted is in the library file with its bytes. A removal cut short puts the backup back
// in the library's place, so no picture is left behind in the backup alone.
TEST(RemoveTest, NoFailingOperationLosesAPicture) {
  const Bytes before = test::LibraryBytes(Pictures({"ANT", "BEE", "CAT", "DOG"}));
  const std::map<std::string, Bytes> pictures = StoredPictures(before);
  TempDir clean;
  clean.Write("BMPUSER.RES", before);
  // A run without faults counts the file operations and so sets the range of k below.
  const std::uint64_t operations = RunTorvex(clean, "DEL BEE DEL DOG").operations;
  // A count near zero would let the loops pass while testing next to nothing.
  ASSERT_GT(operations, 20u);
  for (bool short_write : {false, true}) {
    for (std::uint64_t k = 1; k <= operations; ++k) {
      TempDir dir;
      dir.Write("BMPUSER.RES", before);
      // Declared before the run so that it outlives it, since the file services are given its
      // address.
      dos::TestSeams seams;
      seams.InjectFault(k, dos::DosError::kDiskWriteError, short_write);
      test::RunResult run = RunTorvex(dir, "DEL BEE DEL DOG",
                                      [&](dos::FileServices& files) { files.Install(&seams); });
      SCOPED_TRACE("operation " + std::to_string(k) + (short_write ? " short" : "") + "\n" +
                   run.out);
      // 101 is the exit code for the injected write error; 0 is accepted for a failure the program
      // can carry on from.
      EXPECT_TRUE(run.exit_code == 101 || run.exit_code == 0);
      ASSERT_TRUE(dir.Exists("BMPUSER.RES"));
      std::map<std::string, Bytes> library = StoredPictures(dir.Read("BMPUSER.RES"));
      for (const auto& [name, bytes] : pictures) {
        // A picture reported deleted may be gone. If the fault hits the second removal, BEE is
        // passed over here while DOG is still required.
        if (run.out.find(name + " deleted.") != std::string::npos) continue;
        EXPECT_TRUE(library.contains(name) && library[name] == bytes) << "lost " << name;
      }
      // Whatever is still in the library must be whole, even a picture reported deleted; at()
      // throws for a name that was not there before.
      for (const auto& [name, bytes] : library) {
        EXPECT_EQ(bytes, pictures.at(name)) << "damaged " << name;
      }
    }
  }
}

}  // namespace
}  // namespace torvex::library
