#pragma once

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
// yet, needs every name. So each directory is read once and then kept up to date from the
// kernel's change notices (inotify), which arrive for every change, ours or another process's,
// before the call that made it returns. A directory that cannot be watched is read anew for every
// lookup.
class DirectoryListings {
 public:
  DirectoryListings() = default;
  ~DirectoryListings();
  DirectoryListings(const DirectoryListings&) = delete;
  DirectoryListings& operator=(const DirectoryListings&) = delete;

  // Calls `visit` with the name of every entry of `dir` but "." and "..", in no set order. Nothing
  // is visited when the directory cannot be read.
  void ForEach(const std::filesystem::path& dir,
               const std::function<void(const std::string&)>& visit);
  // The names of the entries of `dir` that equal `name` without regard to case, in no set order.
  std::vector<std::string> Matching(const std::filesystem::path& dir, std::string_view name);

 private:
  // The names of one directory, grouped by their upper-case form.
  using Listing = std::unordered_map<std::string, std::vector<std::string>>;

  // The up-to-date listing of `dir`, read now if it was not kept yet; null when the directory
  // cannot be watched or read.
  const Listing* Watched(const std::filesystem::path& dir);
  // Brings the kept listings up to date with the notices that have arrived.
  void TakeNotices();
  static bool ReadDirectory(const std::filesystem::path& dir, Listing& listing);

  int notify_fd_ = -1;
  bool notify_unavailable_ = false;
  std::unordered_map<int, Listing> listings_;  // by watch descriptor
};

}  // namespace torvex::dos
