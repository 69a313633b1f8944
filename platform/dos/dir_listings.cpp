#include "platform/dos/dir_listings.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/wildcard.h"

namespace torvex::dos {
namespace {

constexpr std::uint32_t kNoticesWanted =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

void AddName(std::unordered_map<std::string, std::vector<std::string>>& listing,
             const std::string& name) {
  std::vector<std::string>& spellings = listing[FoldDosName(name)];
  if (std::find(spellings.begin(), spellings.end(), name) == spellings.end()) {
    spellings.push_back(name);
  }
}

void RemoveName(std::unordered_map<std::string, std::vector<std::string>>& listing,
                const std::string& name) {
  auto found = listing.find(FoldDosName(name));
  if (found == listing.end()) return;
  std::erase(found->second, name);
  if (found->second.empty()) listing.erase(found);
}

}  // namespace

DirectoryListings::~DirectoryListings() {
  if (notify_fd_ >= 0) ::close(notify_fd_);
}

void DirectoryListings::ForEach(const std::filesystem::path& dir,
                                const std::function<void(const std::string&)>& visit) {
  Listing read_now;
  const Listing* listing = Watched(dir);
  if (listing == nullptr) {
    if (!ReadDirectory(dir, read_now)) return;
    listing = &read_now;
  }
  for (const auto& [folded, spellings] : *listing) {
    for (const std::string& name : spellings) visit(name);
  }
}

std::vector<std::string> DirectoryListings::Matching(const std::filesystem::path& dir,
                                                     std::string_view name) {
  Listing read_now;
  const Listing* listing = Watched(dir);
  if (listing == nullptr) {
    if (!ReadDirectory(dir, read_now)) return {};
    listing = &read_now;
  }
  auto found = listing->find(FoldDosName(name));
  return found == listing->end() ? std::vector<std::string>{} : found->second;
}

const DirectoryListings::Listing* DirectoryListings::Watched(const std::filesystem::path& dir) {
  if (notify_unavailable_) return nullptr;
  if (notify_fd_ < 0) {
    notify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_fd_ < 0) {
      notify_unavailable_ = true;
      return nullptr;
    }
  }
  // The same directory, however it is named, has one watch descriptor.
  const int watch = ::inotify_add_watch(notify_fd_, dir.c_str(), kNoticesWanted);
  if (watch < 0) return nullptr;
  TakeNotices();
  auto kept = listings_.find(watch);
  if (kept != listings_.end()) return &kept->second;
  // Read only once the watch is in place: a change made while the directory is read then also
  // arrives as a notice, and the last notice for a name says what became of it.
  Listing listing;
  if (!ReadDirectory(dir, listing)) return nullptr;
  return &listings_.emplace(watch, std::move(listing)).first->second;
}

void DirectoryListings::TakeNotices() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(notify_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // EAGAIN: nothing more has arrived
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name_bytes = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        // Notices were lost: nothing kept can be trusted any more.
        listings_.clear();
        continue;
      }
      auto kept = listings_.find(event.wd);
      if (kept == listings_.end()) continue;
      if ((event.mask & IN_IGNORED) != 0) {  // the directory is gone, or its watch
        listings_.erase(kept);
        continue;
      }
      if (event.len == 0) continue;
      const std::string name(name_bytes, ::strnlen(name_bytes, event.len));
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) AddName(kept->second, name);
      if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) RemoveName(kept->second, name);
    }
  }
}

bool DirectoryListings::ReadDirectory(const std::filesystem::path& dir, Listing& listing) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return false;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    AddName(listing, std::string(name));
  }
  ::closedir(stream);
  return true;
}

}  // namespace torvex::dos
