#include "platform/dos/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/dos/posix_calls.h"
#include "platform/dos/wildcard.h"

namespace torvex::dos {
namespace fs = std::filesystem;
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Splits a DOS name into its components; empty components (doubled separators) are dropped.
std::vector<std::string_view> SplitComponents(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (i > start) parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// `name` in the directory `dir`, both as paths on disk.
std::string Below(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

using EntryKind = DirectoryListings::Kind;

EntryKind KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return S_ISLNK(mode) ? EntryKind::kUnknown : EntryKind::kOther;
}

// Finds the entry of `dir` whose name equals `component` without regard to case; an exact match
// wins over the others, and among the others the first in name order. A kept listing answers
// without a call to the disk. `stable` says whether the path `dir` is one whose watch may be
// remembered (see DirectoryListings), and becomes whether `found` is.
bool FindEntry(DirectoryListings& listings, const std::string& dir, std::string_view component,
               bool& stable, std::string& found, EntryKind& kind) {
  if (component == "." || component == "..") {
    found = Below(dir, component);
    kind = EntryKind::kDirectory;
    stable = false;
    return true;
  }
  DirectoryListings::Entry entry;
  switch (listings.Find(dir, component, stable, entry)) {
    case DirectoryListings::Answer::kFound:
      found = Below(dir, entry.name);
      kind = entry.kind;
      stable = stable && kind == EntryKind::kDirectory;
      return true;
    case DirectoryListings::Answer::kMissing: return false;
    case DirectoryListings::Answer::kNotKept: break;
  }
  // Nothing kept says what became of a name here, so what is found is not a stable path.
  const bool dir_stable = stable;
  stable = false;
  const std::string exact = Below(dir, component);
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) {
    found = exact;
    kind = KindOf(st.st_mode);
    return true;
  }
  const std::vector<std::string> names = listings.Matching(dir, dir_stable, component);
  if (names.empty()) return false;
  found = Below(dir, *std::min_element(names.begin(), names.end()));
  kind = EntryKind::kUnknown;
  return true;
}

bool HasWildcard(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

std::uint8_t AttributesOf(const std::string& path, std::int64_t& size) {
  struct stat st {};
  size = 0;
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::uint8_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= kDirectory;
  } else {
    attributes |= kArchive;
    size = st.st_size;
  }
  if (IsReadOnly(st)) attributes |= kReadOnly;
  return attributes;
}

}  // namespace

int CreateReplacingLink(const fs::path& path) {
  // A few rounds at most: each one only repeats when something else changed the name meanwhile.
  for (int round = 0; round < 8; ++round) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    // An existing file is truncated in place, keeping its mode, owner and links.
    fd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == ENOENT) continue;
    if (errno != ELOOP) return -1;
    // A symbolic link: it goes, and the file is made under its name.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

fs::path CurrentDirectory(std::string& reason) {
  std::error_code error;
  fs::path directory = fs::current_path(error);
  if (error) {
    reason = "the current directory is not there any more (" + error.message() +
             "); run it in a directory that exists";
    return {};
  }
  return directory;
}

// --- FileServices ------------------------------------------------------------------------------

FileServices::FileServices(fs::path current_dir, fs::path drive_root)
    : current_dir_(std::move(current_dir)), drive_root_(std::move(drive_root)) {}

FileServices::~FileServices() {
  UnlockDirectory();
  if (kept_fd_ >= 0) ::close(kept_fd_);
}

bool FileServices::AdoptOperations(std::uint64_t count) {
  if (interrupted()) return false;
  if (seams_ != nullptr && seams_->fault_at_ > operations_ &&
      seams_->fault_at_ - operations_ <= count) {
    return false;
  }
  operations_ += count;
  return true;
}

FileServices::Outcome FileServices::BeginOperation() {
  if (interrupted()) {
    stopped_ = true;
    return Outcome::kInterrupted;
  }
  ++operations_;
  if (seams_ == nullptr || operations_ != seams_->fault_at_) return Outcome::kProceed;
  // An injected interrupt arrives at this operation as a signal would.
  if (seams_->fault_error_ == DosError::kInterrupted) {
    stopped_ = true;
    return Outcome::kInterrupted;
  }
  return seams_->fault_short_write_ ? Outcome::kShortWrite : Outcome::kFail;
}

DosError FileServices::Resolve(std::string_view name, Resolved& resolved) const {
  std::string dir = current_dir_.string();
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    // A drive letter: with a separator after it the name starts at the drive's root, without one
    // it is relative to the drive's current directory, which is ours.
    name.remove_prefix(2);
    if (!name.empty() && IsSeparator(name[0])) dir = drive_root_.string();
  } else if (!name.empty() && IsSeparator(name[0])) {
    dir = drive_root_.string();
  }
  std::vector<std::string_view> parts = SplitComponents(name);
  if (parts.empty()) return DosError::kPathNotFound;
  const DirectoryListings::OneLookup lookup(listings_);
  // The current directory and the drive's root are taken to stay where they are during a run.
  bool stable = true;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string next;
    EntryKind kind = EntryKind::kUnknown;
    if (!FindEntry(listings_, dir, parts[i], stable, next, kind)) return DosError::kPathNotFound;
    std::error_code ec;
    if (kind == EntryKind::kOther || (kind == EntryKind::kUnknown && !fs::is_directory(next, ec))) {
      return DosError::kPathNotFound;
    }
    dir = std::move(next);
  }
  std::string found;
  EntryKind kind = EntryKind::kUnknown;
  resolved.directory_stable = stable;
  resolved.directory = dir;
  resolved.exists = FindEntry(listings_, dir, parts.back(), stable, found, kind);
  resolved.path = resolved.exists ? found : Below(dir, parts.back());
  return DosError::kNone;
}

DosError FileServices::PathOf(std::string_view name, fs::path& path, bool& exists) const {
  Resolved resolved;
  if (DosError error = Resolve(name, resolved); error != DosError::kNone) return error;
  path = std::move(resolved.path);
  exists = resolved.exists;
  return DosError::kNone;
}

DosError FileServices::Open(std::string_view name, DosFile& file) {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  Resolved resolved;
  if (DosError error = Resolve(name, resolved); error != DosError::kNone) return error;
  if (!resolved.exists) return DosError::kFileNotFound;
  struct stat st {};
  if (::stat(resolved.path.c_str(), &st) != 0) return FromErrno(errno, DosError::kFileNotFound);
  if (S_ISDIR(st.st_mode)) return DosError::kAccessDenied;
  // Root ignores permission bits, so the read-only attribute is read from them ourselves. A
  // reader opens for reading alone, which a read-only file allows.
  if (!read_only_ && IsReadOnly(st)) return DosError::kAccessDenied;
  int fd = -1;
  // Opening a FIFO can wait for a writer; a stop asked for meanwhile is taken.
  while ((fd = ::open(resolved.path.c_str(), (read_only_ ? O_RDONLY : O_RDWR) | O_CLOEXEC)) < 0 &&
         errno == EINTR) {
    if (interrupted()) return DosError::kInterrupted;
  }
  if (fd < 0) return FromErrno(errno, DosError::kAccessDenied);
  file = DosFile(this, fd);
  return DosError::kNone;
}

DosError FileServices::OpenAt(int directory_fd, std::string_view name, DosFile& file) {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  const std::string entry(name);
  const int fd = ::openat(directory_fd, entry.c_str(),
                          (read_only_ ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno, DosError::kAccessDenied);
  DosFile opened(this, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return DosError::kInvalidHandle;
  // As Open: root ignores permission bits, so the read-only attribute is read from them.
  if (S_ISDIR(st.st_mode) || (!read_only_ && IsReadOnly(st))) return DosError::kAccessDenied;
  opened.opened_ = IdentityOf(st);
  file = std::move(opened);
  return DosError::kNone;
}

DosError FileServices::Create(std::string_view name, DosFile& file) {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  if (read_only_) return DosError::kAccessDenied;
  Resolved resolved;
  if (DosError error = Resolve(name, resolved); error != DosError::kNone) return error;
  if (resolved.exists) {
    // A symbolic link is not written through, so what it points at does not matter here.
    struct stat st {};
    if (::lstat(resolved.path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
        (S_ISDIR(st.st_mode) || IsReadOnly(st))) {
      return DosError::kAccessDenied;
    }
  }
  const int fd = CreateReplacingLink(resolved.path);
  if (fd < 0) return FromErrno(errno, DosError::kAccessDenied);
  file = DosFile(this, fd);
  if (log() != nullptr) {
    FileIdentity identity;
    (void)file.Identify(identity);
    Record(Change(DiskChange::Kind::kCreate, resolved.path.filename().string(), {}, identity.inode,
                  0, {}));
  }
  return DosError::kNone;
}

DosError FileServices::Rename(std::string_view from, std::string_view to) {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  if (read_only_) return DosError::kAccessDenied;
  Resolved source;
  Resolved target;
  if (DosError error = Resolve(from, source); error != DosError::kNone) return error;
  if (!source.exists) return DosError::kFileNotFound;
  if (DosError error = Resolve(to, target); error != DosError::kNone) return error;
  // DOS does not rename onto an existing name.
  if (target.exists) return DosError::kAccessDenied;
  if (::rename(source.path.c_str(), target.path.c_str()) != 0) {
    return FromErrno(errno, DosError::kAccessDenied);
  }
  Record(Change(DiskChange::Kind::kRename, source.path.filename().string(),
                target.path.filename().string(), 0, 0, {}));
  return DosError::kNone;
}

DosError FileServices::Delete(std::string_view name) {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  if (read_only_) return DosError::kAccessDenied;
  Resolved resolved;
  if (DosError error = CheckDeletable(name, resolved); error != DosError::kNone) return error;
  if (::unlink(resolved.path.c_str()) != 0) return FromErrno(errno, DosError::kAccessDenied);
  Record(Change(DiskChange::Kind::kUnlink, resolved.path.filename().string(), {}, 0, 0, {}));
  return DosError::kNone;
}

DosError FileServices::MayDelete(std::string_view name) {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  Resolved resolved;
  return CheckDeletable(name, resolved);
}

DosError FileServices::CheckDeletable(std::string_view name, Resolved& resolved) const {
  if (DosError error = Resolve(name, resolved); error != DosError::kNone) return error;
  if (!resolved.exists) return DosError::kFileNotFound;
  struct stat st {};
  if (::lstat(resolved.path.c_str(), &st) != 0) return FromErrno(errno, DosError::kFileNotFound);
  // DOS deletes neither a directory nor a file marked read-only.
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return DosError::kAccessDenied;
  return DosError::kNone;
}

DosError FileServices::FindFirst(std::string_view pattern, std::uint8_t attributes,
                                 SearchRec& rec) {
  return Search(pattern, attributes, true, rec);
}

DosError FileServices::FindNames(std::string_view pattern, SearchRec& rec) {
  return Search(pattern, kAnyEntry, false, rec);
}

DosError FileServices::Search(std::string_view pattern, std::uint8_t attributes, bool details,
                              SearchRec& rec) {
  rec = SearchRec{};
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  // The directory part is resolved like any name; the last component is the wildcard.
  std::size_t cut = pattern.find_last_of("\\/");
  std::string_view dir_part;
  std::string_view mask = pattern;
  if (cut != std::string_view::npos) {
    dir_part = pattern.substr(0, cut + 1);
    mask = pattern.substr(cut + 1);
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    dir_part = pattern.substr(0, 2);
    mask = pattern.substr(2);
  }
  if (mask.empty()) return DosError::kNoMoreFiles;
  // The directory and the names in it are looked up as one.
  const DirectoryListings::OneLookup lookup(listings_);
  std::string dir = current_dir_.string();
  bool dir_stable = true;
  if (!dir_part.empty()) {
    Resolved resolved;
    // Resolving "dir\." finds the directory itself, whatever the drive and separators.
    std::string probe = std::string(dir_part) + ".";
    if (Resolve(probe, resolved) != DosError::kNone || !resolved.exists) {
      return DosError::kPathNotFound;
    }
    dir = std::move(resolved.directory);
    dir_stable = resolved.directory_stable;
  }

  const bool want_dirs = (attributes & kDirectory) != 0;
  std::vector<SearchRec> found;
  auto consider = [&](const std::string& entry_name, const std::string& path) {
    if (!MatchesWildcard(mask, entry_name)) return;
    SearchRec entry;
    entry.name = entry_name;
    // Every kind of entry is delivered when directories are asked for, so only the details
    // need the look at it.
    if (!details && want_dirs) {
      found.push_back(std::move(entry));
      return;
    }
    entry.attributes = AttributesOf(path, entry.size);
    if ((entry.attributes & kDirectory) != 0 && !want_dirs) return;
    found.push_back(std::move(entry));
  };
  if (want_dirs) {
    consider(".", dir);
    consider("..", Below(dir, ".."));
  }
  const auto consider_entry = [&](const std::string& name) { consider(name, Below(dir, name)); };
  if (HasWildcard(mask)) {
    listings_.ForEach(dir, dir_stable, consider_entry);
  } else {
    // Without a wildcard only the spellings of the name itself can match.
    for (const std::string& name : listings_.Matching(dir, dir_stable, mask)) {
      consider_entry(name);
    }
  }
  if (found.empty()) {
    // Only a search that finds nothing needs to know whether it searched a directory at all.
    std::error_code ec;
    return fs::is_directory(dir, ec) ? DosError::kNoMoreFiles : DosError::kPathNotFound;
  }
  std::sort(found.begin(), found.end(),
            [](const SearchRec& a, const SearchRec& b) { return a.name < b.name; });
  rec = std::move(found.front());
  found.erase(found.begin());
  std::reverse(found.begin(), found.end());  // taken from the back by FindNext
  rec.pending = std::move(found);
  return DosError::kNone;
}

DosError FileServices::SearchFinds(std::string_view name, bool& found) {
  found = false;
  if (HasWildcard(name)) {
    SearchRec rec;
    const DosError error = FindFirst(name, kAnyEntry, rec);
    if (error == DosError::kNoMoreFiles || error == DosError::kFileNotFound ||
        error == DosError::kPathNotFound) {
      return DosError::kNone;
    }
    found = error == DosError::kNone;
    return error;
  }
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  // As a search, a name whose last component is empty finds nothing.
  if (name.empty() || IsSeparator(name.back()) || (name.size() == 2 && name[1] == ':')) {
    return DosError::kNone;
  }
  Resolved resolved;
  const DosError error = Resolve(name, resolved);
  if (error == DosError::kPathNotFound) return DosError::kNone;
  if (error != DosError::kNone) return error;
  found = resolved.exists;
  return DosError::kNone;
}

DosError FileServices::SearchFindsSeen(bool& found) {
  found = false;
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  found = true;
  return DosError::kNone;
}

DosError FileServices::FindNext(SearchRec& rec) {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  if (rec.pending.empty()) return DosError::kNoMoreFiles;
  std::vector<SearchRec> pending = std::move(rec.pending);
  rec = std::move(pending.back());
  pending.pop_back();
  rec.pending = std::move(pending);
  return DosError::kNone;
}

}  // namespace torvex::dos
