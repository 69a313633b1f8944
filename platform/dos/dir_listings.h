#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvex::dos {

// The names held by directories, for the lookups without regard to case that DOS names need.
//
// Reading a directory costs time in proportion to its size (a few hundred microseconds for a
// thousand entries), and a lookup of a name that is not spelt as on disk, or that does not exist
// yet, needs every name. So a directory that is needed more than once is read once and then kept
// up to date from the kernel's change notices (inotify), which arrive for every change, ours or
// another process's, before the call that made it returns. A kept listing answers lookups without
// touching the disk at all: whether a name is there, how it is spelt, and whether it is a
// directory. A directory that cannot be watched is read anew for every lookup.
//
// A directory is read without a watch until reading it has cost about what a watch costs: a run
// whose notice queue has ever held a watch pays for it at its end (the kernel lets go of the
// queue only after a delay and a grace period, 5 to 20 milliseconds, unless the program leaves
// that to a process of its own, see FileServices::LetGoOfListingsInBackground), and most runs
// look into a directory a few times at most. The queue is set up once the reads of some
// directory have come to that (lookups of names that are not there yet, as when files are made
// one after another), and from then on every directory needed is watched.
//
// A watch belongs to a directory, not to its path, so the watch of a path is only remembered for a
// path the caller calls stable: one that starts at a directory taken to stay where it is (the
// current directory, the drive's root) and goes on only through real directories (no symbolic
// links) found in kept listings. Those listings then report every rename or removal on the way,
// and the paths it concerns are forgotten. Other paths have their watch looked up again at each
// use, which is one call.
class DirectoryListings {
 public:
  // What a listing knows of an entry. kUnknown: a symbolic link, or a name whose kind neither the
  // directory nor the notice told; ask the disk.
  enum class Kind : std::uint8_t { kUnknown, kDirectory, kOther };
  struct Entry {
    std::string name;
    Kind kind = Kind::kUnknown;
  };
  enum class Answer { kFound, kMissing, kNotKept };

  DirectoryListings();
  ~DirectoryListings();
  DirectoryListings(const DirectoryListings&) = delete;
  DirectoryListings& operator=(const DirectoryListings&) = delete;

  // Looks `name` up in the kept listing of `dir`: the entry spelt exactly so, else the first in
  // name order of those that equal it without regard to case. kNotKept when no listing of `dir`
  // is kept yet (the caller asks the disk); once notices are followed, the directory is read and
  // kept here.
  Answer Find(const std::string& dir, std::string_view name, bool stable, Entry& found);
  // Calls `visit` with the name of every entry of `dir` but "." and "..", in no set order. Nothing
  // is visited when the directory cannot be read.
  void ForEach(const std::string& dir, bool stable,
               const std::function<void(const std::string&)>& visit);
  // The names of the entries of `dir` that equal `name` without regard to case, in no set order.
  std::vector<std::string> Matching(const std::string& dir, bool stable, std::string_view name);

  // The notice queue's descriptor for the caller to close (-1 when there is none); what was kept
  // is forgotten, and the next need starts afresh.
  int TakeNoticeQueue() noexcept;

  // Sets up the notice queue as soon as some directory is needed a second time, whatever its
  // reads have cost: for tests of the listings kept.
  void WatchFromTheSecondRead() { watch_from_cost_ = 0; }

  // One lookup of a whole path: the notices that have arrived are taken once, when it begins,
  // and not again for each directory on the way (each time is a system call). Nothing on the way
  // is changed by the lookup itself, so the listings are as fresh as they would be otherwise.
  class OneLookup {
   public:
    explicit OneLookup(DirectoryListings& listings);
    ~OneLookup();
    OneLookup(const OneLookup&) = delete;
    OneLookup& operator=(const OneLookup&) = delete;

   private:
    DirectoryListings& listings_;
    bool outermost_;
  };

 private:
  // The entries of one directory, grouped by their upper-case form.
  using Listing = std::unordered_map<std::string, std::vector<Entry>>;

  // The up-to-date listing of `dir`; null when it is not kept (the first time a directory is
  // needed, or when it cannot be watched or read), and the caller reads it for this once.
  const Listing* Watched(const std::string& dir, bool stable);
  // Brings the kept listings up to date with the notices that have arrived.
  void TakeNotices();
  // Forgets the remembered watches of `path` and of every path below it.
  void ForgetPathsUnder(const std::string& path);
  void ForgetPathsOf(int watch);
  // Reads `dir` for this once, counting what that cost while there is no notice queue.
  bool ReadUnwatched(const std::string& dir, Listing& listing);
  static bool ReadDirectory(const std::string& dir, Listing& listing);

  int notify_fd_ = -1;
  bool notify_unavailable_ = false;
  bool notices_taken_ = false;                  // within a OneLookup, once its notices are taken
  std::unordered_map<int, Listing> listings_;   // by watch descriptor
  std::unordered_map<std::string, int> paths_;  // stable paths and their watch descriptors
  // What reading each directory has cost so far while there was no notice queue: its entries,
  // and a fixed amount for each read (the calls to open, read and close it).
  std::unordered_map<std::string, std::size_t> read_cost_;
  std::size_t watch_from_cost_;  // what a directory's reads cost before it is watched
};

}  // namespace torvex::dos
