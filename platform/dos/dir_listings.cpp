#include "platform/dos/dir_listings.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/dos/wildcard.h"

namespace torvex::dos {
namespace {

using Kind = DirectoryListings::Kind;
using Entry = DirectoryListings::Entry;

// The cost of reading directories, counted in entries read: a read costs as much in calls as some
// hundred entries, and a watch about as much as twenty reads of a small directory when the
// program lets go of its queue in the background at the end of the run (which takes a process
// of its own, and without it, 5 to 20 ms of waiting).
constexpr std::size_t kReadCostOfACall = 100;
constexpr std::size_t kReadCostOfAWatch = 2000;

constexpr std::uint32_t kNoticesWanted = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

using Listing = std::unordered_map<std::string, std::vector<Entry>>;

void AddName(Listing& listing, const std::string& name, Kind kind) {
  std::vector<Entry>& spellings = listing[FoldDosName(name)];
  for (Entry& entry : spellings) {
    if (entry.name == name) {
      entry.kind = kind;  // a rename onto the name replaced what it was
      return;
    }
  }
  spellings.push_back({name, kind});
}

void RemoveName(Listing& listing, const std::string& name) {
  auto found = listing.find(FoldDosName(name));
  if (found == listing.end()) return;
  std::erase_if(found->second, [&](const Entry& entry) { return entry.name == name; });
  if (found->second.empty()) listing.erase(found);
}

Kind KindOf(unsigned char type) {
  switch (type) {
    case DT_DIR: return Kind::kDirectory;
    case DT_LNK:
    case DT_UNKNOWN: return Kind::kUnknown;
    default: return Kind::kOther;
  }
}

std::string Below(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + '/' + name;
}

}  // namespace

DirectoryListings::DirectoryListings() : watch_from_cost_(kReadCostOfAWatch) {}

DirectoryListings::~DirectoryListings() {
  if (notify_fd_ >= 0) ::close(notify_fd_);
}

int DirectoryListings::TakeNoticeQueue() noexcept {
  listings_.clear();
  paths_.clear();
  read_cost_.clear();
  return std::exchange(notify_fd_, -1);
}

DirectoryListings::OneLookup::OneLookup(DirectoryListings& listings)
    : listings_(listings), outermost_(!listings.notices_taken_) {
  if (!outermost_) return;
  if (listings_.notify_fd_ >= 0) listings_.TakeNotices();
  listings_.notices_taken_ = true;
}

DirectoryListings::OneLookup::~OneLookup() {
  if (outermost_) listings_.notices_taken_ = false;
}

DirectoryListings::Answer DirectoryListings::Find(const std::string& dir, std::string_view name,
                                                  bool stable, Entry& found) {
  // Before there is a notice queue nothing is kept; the disk answers as cheaply.
  if (notify_fd_ < 0) return Answer::kNotKept;
  const Listing* listing = Watched(dir, stable);
  if (listing == nullptr) return Answer::kNotKept;
  auto group = listing->find(FoldDosName(name));
  if (group == listing->end()) return Answer::kMissing;
  const std::vector<Entry>& spellings = group->second;
  auto exact = std::find_if(spellings.begin(), spellings.end(),
                            [&](const Entry& entry) { return entry.name == name; });
  if (exact == spellings.end()) {
    exact = std::min_element(spellings.begin(), spellings.end(),
                             [](const Entry& a, const Entry& b) { return a.name < b.name; });
  }
  found = *exact;
  return Answer::kFound;
}

void DirectoryListings::ForEach(const std::string& dir, bool stable,
                                const std::function<void(const std::string&)>& visit) {
  Listing read_now;
  const Listing* listing = Watched(dir, stable);
  if (listing == nullptr) {
    if (!ReadUnwatched(dir, read_now)) return;
    listing = &read_now;
  }
  for (const auto& [folded, spellings] : *listing) {
    for (const Entry& entry : spellings) visit(entry.name);
  }
}

std::vector<std::string> DirectoryListings::Matching(const std::string& dir, bool stable,
                                                     std::string_view name) {
  Listing read_now;
  const Listing* listing = Watched(dir, stable);
  if (listing == nullptr) {
    if (!ReadUnwatched(dir, read_now)) return {};
    listing = &read_now;
  }
  auto found = listing->find(FoldDosName(name));
  std::vector<std::string> names;
  if (found != listing->end()) {
    for (const Entry& entry : found->second) names.push_back(entry.name);
  }
  return names;
}

const DirectoryListings::Listing* DirectoryListings::Watched(const std::string& dir, bool stable) {
  if (auto known = paths_.find(dir); known != paths_.end()) {
    if (!notices_taken_) TakeNotices();
    // The notices may have said that the path leads elsewhere now.
    known = paths_.find(dir);
    if (known != paths_.end()) {
      auto kept = listings_.find(known->second);
      if (kept != listings_.end()) return &kept->second;
    }
  }
  if (notify_unavailable_) return nullptr;
  if (notify_fd_ < 0) {
    if (const auto cost = read_cost_.find(dir);
        cost == read_cost_.end() || cost->second < watch_from_cost_) {
      return nullptr;
    }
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
  if (kept == listings_.end()) {
    // Read only once the watch is in place: a change made while the directory is read then also
    // arrives as a notice, and the last notice for a name says what became of it.
    Listing listing;
    if (!ReadDirectory(dir, listing)) return nullptr;
    kept = listings_.emplace(watch, std::move(listing)).first;
  }
  if (stable) paths_[dir] = watch;
  return &kept->second;
}

void DirectoryListings::TakeNotices() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(notify_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // EAGAIN: nothing more has arrived
    // A read takes every notice that fits; one that left room for the largest notice emptied
    // the queue, and another read would only say so.
    const bool emptied =
        static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer;
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name_bytes = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        // Notices were lost: nothing kept can be trusted any more.
        listings_.clear();
        paths_.clear();
        continue;
      }
      if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        // The directory is gone or elsewhere: no path leads to it as before. A watch that is
        // ignored (the directory is gone, or its watch) also takes its listing with it; a moved
        // directory keeps its names.
        ForgetPathsOf(event.wd);
        if ((event.mask & IN_IGNORED) != 0) listings_.erase(event.wd);
        continue;
      }
      auto kept = listings_.find(event.wd);
      if (kept == listings_.end() || event.len == 0) continue;
      const std::string name(name_bytes, ::strnlen(name_bytes, event.len));
      if ((event.mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
        // A path through this name may lead to another directory now, or nowhere.
        std::vector<std::string> through;
        for (const auto& [path, watch] : paths_) {
          if (watch == event.wd) through.push_back(Below(path, name));
        }
        for (const std::string& path : through) ForgetPathsUnder(path);
      }
      const Kind kind = (event.mask & IN_ISDIR) != 0 ? Kind::kDirectory : Kind::kUnknown;
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) AddName(kept->second, name, kind);
      if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) RemoveName(kept->second, name);
    }
    if (emptied) return;
  }
}

void DirectoryListings::ForgetPathsUnder(const std::string& path) {
  std::erase_if(paths_, [&](const auto& known) {
    const std::string& other = known.first;
    return other.size() >= path.size() && other.compare(0, path.size(), path) == 0 &&
           (other.size() == path.size() || other[path.size()] == '/');
  });
}

void DirectoryListings::ForgetPathsOf(int watch) {
  std::vector<std::string> gone;
  for (const auto& [path, known] : paths_) {
    if (known == watch) gone.push_back(path);
  }
  for (const std::string& path : gone) ForgetPathsUnder(path);
}

bool DirectoryListings::ReadUnwatched(const std::string& dir, Listing& listing) {
  if (!ReadDirectory(dir, listing)) return false;
  if (notify_fd_ < 0) {
    std::size_t entries = 0;
    for (const auto& [folded, spellings] : listing) entries += spellings.size();
    read_cost_[dir] += entries + kReadCostOfACall;
  }
  return true;
}

bool DirectoryListings::ReadDirectory(const std::string& dir, Listing& listing) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return false;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    AddName(listing, std::string(name), KindOf(entry->d_type));
  }
  ::closedir(stream);
  return true;
}

}  // namespace torvex::dos
