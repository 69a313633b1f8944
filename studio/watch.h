#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "studio/libraries.h"

namespace torvex::studio {

// Watches the served directory for changes of its libraries, whoever makes them: inotify on the
// directory wakes it at once, and a look at every library file twice a second catches what the
// notices miss (a file system that sends none). Each look that finds a library added, changed or
// gone makes a new generation.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(std::filesystem::path directory);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  struct Snapshot {
    std::uint64_t generation = 0;
    std::vector<LibraryFile> libraries;
  };
  Snapshot Current() const;
  // Waits until a generation after `seen` is there, the time is up or the watch stops; gives the
  // snapshot as it then stands.
  Snapshot WaitAfter(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  // Ends the waits and the watching thread.
  void Stop();
  bool stopped() const;

 private:
  void Run();
  void Look();

  std::filesystem::path directory_;
  int inotify_fd_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Snapshot snapshot_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace torvex::studio
