// Cuts a run at every change it makes to the disk, throws away what had not been made durable at
// that point, and checks that the next ordinary run finds every picture the cut run had not yet
// removed, byte for byte.
//
// The run is recorded through the file services' record of changes, which holds each write that
// a copy through the kernel or through a mapping makes as it made it, and which, played in full,
// has to give the files the run left. Each cut is then played back onto the files as they were
// before the run, three ways:
// - the process was killed: every change up to the cut reached the disk (the kernel has them),
//   and a cut inside a write leaves half of it;
// - the power failed: of each file only what it held at its last sync, of the directory only the
//   entries it held at its last sync;
// - the power failed on a file system that keeps the order of its entries but not of data: the
//   entries as at the cut, the data as at each file's last sync.
// Under both power-cut models the data written since a file's last sync is played three ways:
// none of it landed, or only every other 4 KiB page of it did (the even pages, or the odd ones),
// as a disk that writes pages in its own order leaves it.
// A cut after the last change, under every model, must find exactly what the run reported; where
// the file system has hard links, no cut leaves the library's name empty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "library/index.h"
#include "library/library.h"
#include "library/rename.h"
#include "runtime/stop.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::Bytes;
using test::TempDir;

enum class Model { kKill, kPowerCut, kOrderedEntries };

// Which pages of a file's unsynced data reach the disk when the power fails.
enum class Pieces { kNone, kEvenPages, kOddPages };

inline constexpr std::size_t kPageSize = 4096;

// A file as a power cut leaves it: `synced` as at its last sync, with those pages of `written` (as
// at the cut) that `pieces` lets land. A file that grew keeps its new size; what did not land of
// the new part reads as zeros.
Bytes Landed(const Bytes& synced, const Bytes& written, Pieces pieces) {
  if (pieces == Pieces::kNone) return synced;
  Bytes bytes = written;
  for (std::size_t page = 0; page * kPageSize < bytes.size(); ++page) {
    if ((page % 2 == 0) == (pieces == Pieces::kEvenPages)) continue;
    const std::size_t end = std::min(bytes.size(), (page + 1) * kPageSize);
    for (std::size_t i = page * kPageSize; i < end; ++i) {
      bytes[i] = i < synced.size() ? synced[i] : 0;
    }
  }
  return bytes;
}

// The files of one directory as inodes behind names, played forward change by change.
class DiskModel {
 public:
  explicit DiskModel(const TempDir& dir) {
    for (const std::string& name : dir.List()) {
      struct stat st {};
      if (::lstat((dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      entries_[name] = st.st_ino;
      data_[st.st_ino] = dir.Read(name);
      durable_data_[st.st_ino] = data_[st.st_ino];
    }
    durable_entries_ = entries_;
  }

  // Plays one change; with `torn_at` set, only that many bytes of a write land.
  void Apply(const dos::DiskChange& change, std::optional<std::size_t> torn_at = {}) {
    using Kind = dos::DiskChange::Kind;
    switch (change.kind) {
      case Kind::kCreate: {
        // Inode numbers come back after a removal; an entry that a cut brings back still leads to
        // the file it named, so each file made gets a number of its own here.
        const std::uint64_t file = next_file_++;
        file_of_[change.inode] = file;
        entries_[change.name] = file;
        data_[file].clear();
        durable_data_[file] = Bytes{};
        break;
      }
      case Kind::kWrite: {
        Bytes& bytes = data_[FileOf(change.inode)];
        const std::size_t count =
            std::min(torn_at.value_or(change.bytes.size()), change.bytes.size());
        const auto offset = static_cast<std::size_t>(change.offset);
        if (bytes.size() < offset + count) bytes.resize(offset + count);
        std::copy_n(change.bytes.begin(), count,
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        break;
      }
      case Kind::kRename:
        entries_[change.to] = entries_.at(change.name);
        entries_.erase(change.name);
        break;
      case Kind::kLink: entries_[change.to] = entries_.at(change.name); break;
      case Kind::kUnlink: entries_.erase(change.name); break;
      case Kind::kSyncFile:
        durable_data_[FileOf(change.inode)] = data_[FileOf(change.inode)];
        break;
      case Kind::kSyncDirectory: durable_entries_ = entries_; break;
      // Blocks set aside beyond the end: the file's size and bytes are as they were.
      case Kind::kReserve: break;
      case Kind::kTruncate:
        data_[FileOf(change.inode)].resize(static_cast<std::size_t>(change.offset));
        break;
    }
  }

  // The files of the directory as the model says they are after a crash, by name; `pieces` says
  // what lands of unsynced data when the power fails.
  std::map<std::string, Bytes> Files(Model model, Pieces pieces) const {
    std::map<std::string, Bytes> files;
    const auto& entries = model == Model::kPowerCut ? durable_entries_ : entries_;
    for (const auto& [name, inode] : entries) {
      auto written = data_.find(inode);
      const Bytes& current = written == data_.end() ? Bytes{} : written->second;
      if (model == Model::kKill) {
        files[name] = current;
        continue;
      }
      auto synced = durable_data_.find(inode);
      files[name] =
          Landed(synced == durable_data_.end() ? Bytes{} : synced->second, current, pieces);
    }
    return files;
  }

 private:
  // The model's number for the file behind a recorded inode number: its own for files made in the
  // run, the inode number itself for those there before.
  std::uint64_t FileOf(std::uint64_t inode) const {
    auto it = file_of_.find(inode);
    return it == file_of_.end() ? inode : it->second;
  }

  std::map<std::uint64_t, std::uint64_t> file_of_;
  std::uint64_t next_file_ = std::uint64_t{1} << 62;
  std::map<std::string, std::uint64_t> entries_;
  std::map<std::string, std::uint64_t> durable_entries_;
  std::map<std::uint64_t, Bytes> data_;
  std::map<std::uint64_t, Bytes> durable_data_;
};

// The regular files of `dir`, by name.
std::map<std::string, Bytes> FilesIn(const TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : dir.List()) {
    struct stat st {};
    if (::lstat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files[name] = dir.Read(name);
    }
  }
  return files;
}

// The names that one set of files holds otherwise than the other, or that only one holds.
std::string Differences(const std::map<std::string, Bytes>& one,
                        const std::map<std::string, Bytes>& other) {
  std::string names;
  for (const auto& [name, bytes] : one) {
    auto it = other.find(name);
    if (it == other.end() || it->second != bytes) names += " " + name;
  }
  for (const auto& [name, bytes] : other) {
    if (!one.contains(name)) names += " " + name;
  }
  return names;
}

struct CrashScenario {
  std::string name;
  std::function<void(const TempDir&)> setup;
  std::string command_line;
  std::vector<std::string> removed;   // may be gone after the cut
  std::vector<std::string> replaced;  // may hold the old or the new bytes
  bool without_hard_links = false;
  // Without syncs only a killed run is promised to lose nothing, so only that model is played.
  bool without_syncs = false;
  // The run, when it is not a torvex command line: a change made through the library's own
  // functions on these file services (prepared as for the command line).
  std::function<void(dos::FileServices&)> run = nullptr;
  // Pictures given a new name: each is found under exactly one of the two, with its bytes.
  std::vector<std::pair<std::string, std::string>> renamed = {};
};

// What EXTRACT writes for every picture of the library in `dir`, after an ordinary LIST.
std::map<std::string, Bytes> ExtractEverything(const TempDir& dir, std::string* out = nullptr) {
  // The ordinary runs need no durability of their own: nothing cuts them.
  const auto quick = [](dos::FileServices& files) { files.SetDurable(false); };
  test::RunResult list = test::RunTorvex(dir, "LIST", quick);
  EXPECT_EQ(list.exit_code, 0) << list.out;
  if (out != nullptr) *out = list.out;
  std::map<std::string, Bytes> extracted;
  std::string extract;
  for (const auto& [name, stored] : test::StoredPictures(dir.Read("BMPUSER.RES"))) {
    extract += " EXTRACT " + name;
  }
  if (extract.empty()) return extracted;
  test::RunResult run = test::RunTorvex(dir, extract, quick);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  for (const auto& [name, stored] : test::StoredPictures(dir.Read("BMPUSER.RES"))) {
    if (dir.Exists(name + ".OUT")) extracted[name] = dir.Read(name + ".OUT");
  }
  return extracted;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void CheckEveryCut(const CrashScenario& scenario) {
  TempDir reference;
  scenario.setup(reference);
  const std::map<std::string, Bytes> before = ExtractEverything(reference);
  for (const std::string& name : reference.List()) {
    if (name.ends_with(".OUT")) std::filesystem::remove(reference / name);
  }

  TempDir recorded;
  scenario.setup(recorded);
  DiskModel start(recorded);
  std::vector<dos::DiskChange> changes;
  dos::TestSeams seams;
  seams.RecordChanges(&changes);
  if (scenario.without_hard_links) seams.RefuseHardLinks();
  const auto prepare = [&](dos::FileServices& f) {
    f.SetDurable(!scenario.without_syncs);
    f.Install(&seams);
  };
  if (scenario.run) {
    dos::FileServices files(recorded.path(), recorded.path());
    prepare(files);
    scenario.run(files);
  } else {
    test::RunResult run = test::RunTorvex(recorded, scenario.command_line, prepare);
    ASSERT_EQ(run.exit_code, 0) << run.out;
  }
  ASSERT_FALSE(changes.empty());
  // The cuts play the record, so it has to be what the run did to the disk: played in full, it
  // gives the files the run left.
  DiskModel played = start;
  for (const dos::DiskChange& change : changes) played.Apply(change);
  ASSERT_EQ(Differences(played.Files(Model::kKill, Pieces::kNone), FilesIn(recorded)), "")
      << "the record of changes differs from what the run left";
  const std::map<std::string, Bytes> after = ExtractEverything(recorded);
  ASSERT_FALSE(before.empty() && after.empty());
  if (std::getenv("CRASH_TEST_CHANGES") != nullptr) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      std::printf("%zu: kind %d %s %s inode %llu offset %lld bytes %zu\n", i,
                  static_cast<int>(changes[i].kind), changes[i].name.c_str(), changes[i].to.c_str(),
                  static_cast<unsigned long long>(changes[i].inode),
                  static_cast<long long>(changes[i].offset), changes[i].bytes.size());
    }
  }

  int cuts = 0;
  for (std::size_t cut = 0; cut <= changes.size(); ++cut) {
    // A write cut inside the second slot of an index, and one cut in its middle.
    for (std::optional<std::size_t> torn :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{60},
          std::optional<std::size_t>{library::kIndexSize / 2}}) {
      if (torn && (cut == changes.size() || changes[cut].kind != dos::DiskChange::Kind::kWrite ||
                   changes[cut].bytes.size() <= *torn)) {
        continue;
      }
      for (auto [model, pieces] : {std::pair{Model::kKill, Pieces::kNone},
                                   {Model::kPowerCut, Pieces::kNone},
                                   {Model::kPowerCut, Pieces::kEvenPages},
                                   {Model::kPowerCut, Pieces::kOddPages},
                                   {Model::kOrderedEntries, Pieces::kNone},
                                   {Model::kOrderedEntries, Pieces::kEvenPages},
                                   {Model::kOrderedEntries, Pieces::kOddPages}}) {
        if ((torn || scenario.without_syncs) && model != Model::kKill) continue;
        DiskModel disk = start;
        for (std::size_t i = 0; i < cut; ++i) disk.Apply(changes[i]);
        if (torn) disk.Apply(changes[cut], torn);
        TempDir dir;
        for (const auto& [name, bytes] : disk.Files(model, pieces)) dir.Write(name, bytes);
        ++cuts;
        SCOPED_TRACE(scenario.name + ": cut after change " + std::to_string(cut) + " of " +
                     std::to_string(changes.size()) +
                     (torn ? ", inside a write at byte " + std::to_string(*torn) : "") +
                     ", model " + std::to_string(static_cast<int>(model)) + ", pages landed " +
                     std::to_string(static_cast<int>(pieces)));
        // Where the file system has hard links the library's name never stands empty, so that
        // what reads the library before the next run (the game, which repairs nothing) finds it.
        if (!scenario.without_hard_links) {
          EXPECT_TRUE(dir.Exists("BMPUSER.RES")) << "the library's name stands empty";
        }
        std::string listing;
        const std::map<std::string, Bytes> found = ExtractEverything(dir, &listing);
        for (const auto& [old_name, new_name] : scenario.renamed) {
          EXPECT_NE(found.contains(old_name), found.contains(new_name))
              << old_name << " and " << new_name << "\n"
              << listing;
          if (found.contains(new_name)) {
            EXPECT_EQ(found.at(new_name), before.at(old_name)) << "damaged " << new_name;
          }
        }
        for (const auto& [name, bytes] : before) {
          auto it = found.find(name);
          const auto renamed = std::find_if(scenario.renamed.begin(), scenario.renamed.end(),
                                            [&](const auto& pair) { return pair.first == name; });
          if (it == found.end() && renamed != scenario.renamed.end()) continue;
          if (it == found.end()) {
            EXPECT_TRUE(Listed(scenario.removed, name)) << "lost " << name << "\n" << listing;
            continue;
          }
          const bool as_before = it->second == bytes;
          const bool as_after = after.contains(name) && it->second == after.at(name);
          EXPECT_TRUE(as_before || (Listed(scenario.replaced, name) && as_after))
              << "damaged " << name;
        }
        // Whatever else the library holds is a picture the run stored, whole.
        for (const auto& [name, bytes] : found) {
          if (before.contains(name)) continue;
          EXPECT_TRUE(after.contains(name) && after.at(name) == bytes) << "stray " << name;
        }
        // Nothing a stopped run leaves beside the library survives the next run.
        for (const std::string& name : dir.List()) {
          EXPECT_FALSE(name.find(".torvex-") != std::string::npos) << "left behind: " << name;
        }
        // A cut once the run has ended takes back nothing it reported: with syncs, what it
        // made is durable by then.
        if (cut == changes.size() && !scenario.without_syncs) {
          EXPECT_EQ(found, after) << "a finished run's changes are not durable\n" << listing;
        }
      }
    }
  }
  std::printf("%s: %zu changes, %d cuts\n", scenario.name.c_str(), changes.size(), cuts);
}

// A library of a small picture under each of `names`.
Bytes LibraryOf(const std::vector<std::string>& names) {
  std::vector<test::StoredPicture> pictures;
  for (std::size_t i = 0; i < names.size(); ++i) {
    Bytes data(40 + 7 * (i % 8), static_cast<std::uint8_t>(i % 250 + 1));
    data[3] = 9;
    pictures.push_back({.name = names[i],
                        .stored = test::Packed(data),
                        .rlen = static_cast<std::uint16_t>(data.size()),
                        .width = static_cast<std::uint16_t>(data.size()),
                        .height = 1});
  }
  return test::LibraryBytes(pictures);
}

Bytes FivePictures() { return LibraryOf({"ANT", "BEE", "CAT", "DOG", "EEL"}); }

// Enough pictures that their slots fill several pages of the index.
Bytes ManyPictures() {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("PIC" + std::to_string(100 + i));
  return LibraryOf(names);
}

// Pictures stored as they are, of bytes of their own, so that the copy of a rewrite is pages long
// and a part of it out of place shows.
Bytes ManyLargerPictures() {
  std::vector<test::StoredPicture> pictures;
  for (int i = 0; i < 200; ++i) {
    pictures.push_back(
        test::UnpackedPicture("PIC" + std::to_string(100 + i), test::PatternBytes(i, 150)));
  }
  return test::LibraryBytes(pictures);
}

Bytes PictureFile(int seed) {
  test::IndexedImage image{
      .width = 6, .height = 3, .indices = {}, .colors = {{0, 0, 0}, {200, 10, 10}}};
  for (int i = 0; i < image.width * image.height; ++i) {
    image.indices.push_back(static_cast<std::uint8_t>((i * seed) % 3 == 0));
  }
  return test::WriteBmp(image, test::BmpKind::kIndexed8);
}

void LibraryAndPictures(const TempDir& dir) {
  dir.Write("BMPUSER.RES", FivePictures());
  dir.Write("QARVGA.PAL", test::PaletteFile({{0, 0, 0}, {200, 10, 10}}));
  dir.Write("BEE.BMP", PictureFile(2));
  dir.Write("DOG.BMP", PictureFile(5));
  dir.Write("NEWA.BMP", PictureFile(7));
  dir.Write("NEWB.BMP", PictureFile(11));
}

TEST(CrashTest, DeleteOfAMiddlePicture) {
  for (bool no_links : {false, true}) {
    CheckEveryCut({.name = no_links ? "DEL CAT without hard links" : "DEL CAT",
                   .setup = [](const TempDir& dir) { dir.Write("BMPUSER.RES", FivePictures()); },
                   .command_line = "DEL CAT",
                   .removed = {"CAT"},
                   .replaced = {},
                   .without_hard_links = no_links});
  }
  CheckEveryCut({.name = "DEL CAT without syncs",
                 .setup = [](const TempDir& dir) { dir.Write("BMPUSER.RES", FivePictures()); },
                 .command_line = "DEL CAT",
                 .removed = {"CAT"},
                 .replaced = {},
                 .without_syncs = true});
}

// The pictures added to a library this full have their slots pages away from its header.
TEST(CrashTest, AddToALibraryWhoseIndexSpansSeveralPages) {
  CheckEveryCut({.name = "ADD NEW*.BMP into 200 pictures",
                 .setup =
                     [](const TempDir& dir) {
                       dir.Write("BMPUSER.RES", ManyPictures());
                       dir.Write("QARVGA.PAL", test::PaletteFile({{0, 0, 0}, {200, 10, 10}}));
                       dir.Write("NEWA.BMP", PictureFile(7));
                       dir.Write("NEWB.BMP", PictureFile(11));
                     },
                 .command_line = "ADD NEW*.BMP",
                 .removed = {},
                 .replaced = {}});
}

// The pictures before the one removed go through the kernel's copy (they lie where they will lie
// in the copy), those after it through a mapping of the library: each is one write of several
// pages, cut inside as any write.
TEST(CrashTest, DeleteWhoseCopySpansSeveralPages) {
  CheckEveryCut(
      {.name = "DEL PIC200 of 200 larger pictures",
       .setup = [](const TempDir& dir) { dir.Write("BMPUSER.RES", ManyLargerPictures()); },
       .command_line = "DEL PIC200",
       .removed = {"PIC200"},
       .replaced = {}});
}

TEST(CrashTest, AddThatReplacesTwoPicturesAndAddsTwo) {
  CheckEveryCut({.name = "ADD *.BMP",
                 .setup = LibraryAndPictures,
                 .command_line = "ADD *.BMP",
                 .removed = {},
                 .replaced = {"BEE", "DOG"}});
}

// The first ADD into an empty library, beside the backup of another library that holds the same
// picture first: what a stop leaves behind the empty index is the start of what a removal from
// that backup copies, and must not be taken for it.
TEST(CrashTest, FirstAddIntoAnEmptyLibraryBesideAnotherLibrarysBackup) {
  CheckEveryCut({.name = "ADD NEWA.BMP into an empty library",
                 .setup =
                     [](const TempDir& dir) {
                       const Bytes palette = test::PaletteFile({{0, 0, 0}, {200, 10, 10}});
                       const Bytes empty(library::kIndexSize, 0);
                       TempDir other;
                       other.Write("BMPUSER.RES", empty);
                       other.Write("QARVGA.PAL", palette);
                       other.Write("NEWA.BMP", PictureFile(7));
                       other.Write("NEWB.BMP", PictureFile(11));
                       ASSERT_EQ(test::RunTorvex(other, "ADD NEWA.BMP ADD NEWB.BMP").exit_code, 0);
                       dir.Write("BMPLIB.bak", other.Read("BMPUSER.RES"));
                       dir.Write("BMPUSER.RES", empty);
                       dir.Write("QARVGA.PAL", palette);
                       dir.Write("NEWA.BMP", PictureFile(7));
                     },
                 .command_line = "ADD NEWA.BMP",
                 .removed = {},
                 .replaced = {}});
}

TEST(CrashTest, AddOfNewPicturesAndARemovalInOneRun) {
  CheckEveryCut({.name = "ADD NEW*.BMP DEL ANT",
                 .setup = LibraryAndPictures,
                 .command_line = "ADD NEW*.BMP DEL ANT",
                 .removed = {"ANT"},
                 .replaced = {}});
}

// A rename writes the index alone: every cut leaves the old index or the new one, in which the
// picture has moved from the middle to the last slot.
TEST(CrashTest, RenameOfAMiddlePicture) {
  CheckEveryCut({.name = "rename CAT to ZEBRA",
                 .setup = [](const TempDir& dir) { dir.Write("BMPUSER.RES", FivePictures()); },
                 .command_line = {},
                 .removed = {},
                 .replaced = {},
                 .run =
                     [](dos::FileServices& files) {
                       std::string out;
                       dos::Console console(&out);
                       library::LibraryState library(files, console);
                       const std::optional<dos::Halt> stop = runtime::RunToStop(library, [&] {
                         library::OpenLibrary(library, "BMPUSER.RES");
                         const library::RenameResult renamed =
                             library::RenamePicture(library, 3, "CAT", "zebra");
                         EXPECT_EQ(renamed.outcome, library::RenameOutcome::kRenamed);
                         EXPECT_EQ(renamed.slot, 5);
                         library::CloseLibrary(library);
                       });
                       EXPECT_FALSE(stop);
                     },
                 .renamed = {{"CAT", "ZEBRA"}}});
}

}  // namespace
}  // namespace torvex
