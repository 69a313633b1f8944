/*
 * Keeps the list of one directory's libraries current on a thread of its own. The thread waits in
 * poll, lists the directory again and, when the list differs, stores it with a higher generation
 * and wakes the waiters. The mutex guards the snapshot and the stop flag; callers get copies.
 */
#include "studio/watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>

namespace torvex::studio {

namespace {

constexpr int kLookEveryMs = 500;
// After a notice, a little time for the rest of the same change to come, so that one change is
// one look.
constexpr int kSettleMs = 30;

}  // namespace

DirectoryWatch::DirectoryWatch(std::filesystem::path directory) : directory_(std::move(directory)) {
  snapshot_.libraries = ListLibraries(directory_);
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ >= 0 &&
      ::inotify_add_watch(inotify_fd_, directory_.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                              IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    ::close(inotify_fd_);
    inotify_fd_ = -1;
  }
  // Started last, since Run reads inotify_fd_ without the lock and Look compares with the first
  // snapshot.
  thread_ = std::thread([this] { Run(); });
}

DirectoryWatch::~DirectoryWatch() {
  Stop();
  // Stop does not interrupt poll, so this can take about half a second. The descriptor is closed
  // only after the thread has stopped using it.
  thread_.join();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

void DirectoryWatch::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

bool DirectoryWatch::stopped() const {
  const std::lock_guard lock(mutex_);
  return stop_;
}

DirectoryWatch::Snapshot DirectoryWatch::Current() const {
  const std::lock_guard lock(mutex_);
  return snapshot_;
}

DirectoryWatch::Snapshot DirectoryWatch::WaitAfter(std::uint64_t seen,
                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // With `seen` 3 and generation 4 already there, this returns at once; a time-out gives the
  // unchanged snapshot.
  changed_.wait_for(lock, timeout, [&] { return stop_ || snapshot_.generation > seen; });
  return snapshot_;
}

void DirectoryWatch::Look() {
  std::vector<LibraryFile> now = ListLibraries(directory_);
  {
    const std::lock_guard lock(mutex_);
    if (now == snapshot_.libraries) return;
    snapshot_.libraries = std::move(now);
    ++snapshot_.generation;
  }
  changed_.notify_all();
}

void DirectoryWatch::Run() {
  std::array<char, 4096> events{};
  while (!stopped()) {
    pollfd waiting{.fd = inotify_fd_, .events = POLLIN, .revents = 0};
    const int ready =
        inotify_fd_ >= 0 ? ::poll(&waiting, 1, kLookEveryMs) : ::poll(nullptr, 0, kLookEveryMs);
    if (ready > 0) {
      ::poll(nullptr, 0, kSettleMs);
      // Empties the non-blocking descriptor, or the next poll would return at once; what the
      // notices say is not used.
      while (::read(inotify_fd_, events.data(), events.size()) > 0) {
      }
    }
    Look();
  }
}

}  // namespace torvex::studio
