#include "platform/dos/file_services.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/dos/wildcard.h"

namespace torvex::dos {
namespace fs = std::filesystem;
namespace {

DosError FromErrno(int err, DosError fallback) {
  switch (err) {
    case ENOENT: return DosError::kFileNotFound;
    case ENOTDIR: return DosError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EEXIST:
    case ENOTEMPTY: return DosError::kAccessDenied;
    case EMFILE:
    case ENFILE: return DosError::kTooManyOpenFiles;
    case ENOMEM: return DosError::kInsufficientMemory;
    case EBADF: return DosError::kInvalidHandle;
    default: return fallback;
  }
}

DiskChange Change(DiskChange::Kind kind, std::string name, std::string to, std::uint64_t inode,
                  std::int64_t offset, std::vector<std::uint8_t> bytes) {
  DiskChange change;
  change.kind = kind;
  change.name = std::move(name);
  change.to = std::move(to);
  change.inode = inode;
  change.offset = offset;
  change.bytes = std::move(bytes);
  return change;
}

// Takes a lock without waiting; `taken` says whether it was free.
DosError TryFlock(int fd, LockKind kind, bool& taken) {
  taken = false;
  const int operation = (kind == LockKind::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return DosError::kNone;
    // A file system without locks (some network mounts) cannot keep two runs apart; the run
    // goes on as a lone one would.
    if (errno == ENOLCK || errno == EOPNOTSUPP) break;
    return DosError::kAccessDenied;
  }
  taken = true;
  return DosError::kNone;
}

FileIdentity IdentityOf(const struct stat& st) {
  return {.device = st.st_dev,
          .inode = st.st_ino,
          .mode = st.st_mode & 07777,
          .owner = st.st_uid,
          .group = st.st_gid,
          .size = st.st_size,
          .directory = S_ISDIR(st.st_mode),
          .symbolic_link = S_ISLNK(st.st_mode)};
}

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

// A signal that ended a blocked call is the stop when it asked for one; otherwise the call is
// made again.
void StopIfInterrupted(const volatile std::sig_atomic_t* flag) {
  if (flag != nullptr && *flag != 0) throw Halt::RunTimeError(DosError::kInterrupted);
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

// --- DosFile -----------------------------------------------------------------------------------

DosFile::DosFile(DosFile&& other) noexcept
    : services_(std::exchange(other.services_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    Release();
    services_ = std::exchange(other.services_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DosFile::~DosFile() { Release(); }

void DosFile::Release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

DosError DosFile::Read(std::span<std::uint8_t> into, std::size_t& count) {
  count = 0;
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->fault_error_;
  }
  while (count < into.size()) {
    ssize_t got = ::read(fd_, into.data() + count, into.size() - count);
    if (got < 0) {
      if (errno == EINTR) {
        StopIfInterrupted(services_->interrupt_flag_);
        continue;
      }
      return DosError::kDiskReadError;
    }
    if (got == 0) break;
    count += static_cast<std::size_t>(got);
  }
  return DosError::kNone;
}

DosError DosFile::ReadExact(std::span<std::uint8_t> into) {
  std::size_t count = 0;
  DosError error = Read(into, count);
  if (error != DosError::kNone) return error;
  return count == into.size() ? DosError::kNone : DosError::kDiskReadError;
}

DosError DosFile::Write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return DosError::kFileNotOpen;
  std::size_t limit = bytes.size();
  FileServices::Outcome outcome = services_->BeginOperation();
  if (outcome == FileServices::Outcome::kFail) return services_->fault_error_;
  if (outcome == FileServices::Outcome::kShortWrite) limit = bytes.size() / 2;
  RecordWrite(bytes.first(limit));
  std::size_t done = 0;
  while (done < limit) {
    ssize_t put = ::write(fd_, bytes.data() + done, limit - done);
    if (put < 0) {
      if (errno == EINTR) {
        StopIfInterrupted(services_->interrupt_flag_);
        continue;
      }
      return DosError::kDiskWriteError;
    }
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return done == bytes.size() ? DosError::kNone : DosError::kDiskWriteError;
}

DosError DosFile::Seek(std::int64_t offset) {
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->fault_error_;
  }
  if (offset < 0) return DosError::kSeekError;
  return ::lseek(fd_, offset, SEEK_SET) < 0 ? DosError::kSeekError : DosError::kNone;
}

DosError DosFile::SeekToEnd() {
  std::int64_t position = 0;
  return SeekToEnd(position);
}

DosError DosFile::SeekToEnd(std::int64_t& position) {
  position = 0;
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->fault_error_;
  }
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return DosError::kSeekError;
  position = end;
  return DosError::kNone;
}

DosError DosFile::Size(std::int64_t& size) {
  size = 0;
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->fault_error_;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return DosError::kInvalidHandle;
  size = st.st_size;
  return DosError::kNone;
}

DosError DosFile::Truncate(std::int64_t size) {
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->fault_error_;
  }
  if (services_->read_only_) return DosError::kAccessDenied;
  if (::ftruncate(fd_, size) != 0) return FromErrno(errno, DosError::kDiskWriteError);
  if (services_->log_ != nullptr) {
    FileIdentity identity;
    (void)Identify(identity);
    services_->Record(Change(DiskChange::Kind::kTruncate, {}, {}, identity.inode, size, {}));
  }
  return DosError::kNone;
}

DosError DosFile::Close() {
  if (fd_ < 0) return DosError::kFileNotOpen;
  FileServices::Outcome outcome = services_->BeginOperation();
  int result = ::close(fd_);
  fd_ = -1;
  if (outcome != FileServices::Outcome::kProceed) return services_->fault_error_;
  return result == 0 ? DosError::kNone : DosError::kDiskWriteError;
}

// --- FileServices ------------------------------------------------------------------------------

FileServices::FileServices(fs::path current_dir, fs::path drive_root)
    : current_dir_(std::move(current_dir)), drive_root_(std::move(drive_root)) {}

FileServices::~FileServices() {
  UnlockDirectory();
  if (kept_fd_ >= 0) ::close(kept_fd_);
}

void FileServices::InjectFault(std::uint64_t operation, DosError error, bool short_write) {
  fault_at_ = operation;
  fault_error_ = error;
  fault_short_write_ = short_write;
}

bool FileServices::PassOver(std::uint64_t count) {
  if (interrupted()) return false;
  if (fault_at_ > operations_ && fault_at_ - operations_ <= count) return false;
  operations_ += count;
  return true;
}

FileServices::Outcome FileServices::BeginOperation() {
  if (interrupt_flag_ != nullptr && *interrupt_flag_ != 0) {
    throw Halt::RunTimeError(DosError::kInterrupted);
  }
  ++operations_;
  if (operations_ != fault_at_) return Outcome::kProceed;
  // An injected interrupt arrives at this operation as a signal would.
  if (fault_error_ == DosError::kInterrupted) throw Halt::RunTimeError(DosError::kInterrupted);
  return fault_short_write_ ? Outcome::kShortWrite : Outcome::kFail;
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
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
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
    StopIfInterrupted(interrupt_flag_);
  }
  if (fd < 0) return FromErrno(errno, DosError::kAccessDenied);
  file = DosFile(this, fd);
  return DosError::kNone;
}

DosError FileServices::Create(std::string_view name, DosFile& file) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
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
  if (log_ != nullptr) {
    FileIdentity identity;
    (void)file.Identify(identity);
    Record(Change(DiskChange::Kind::kCreate, resolved.path.filename().string(), {}, identity.inode,
                  0, {}));
  }
  return DosError::kNone;
}

DosError FileServices::Rename(std::string_view from, std::string_view to) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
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
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  if (read_only_) return DosError::kAccessDenied;
  Resolved resolved;
  if (DosError error = CheckDeletable(name, resolved); error != DosError::kNone) return error;
  if (::unlink(resolved.path.c_str()) != 0) return FromErrno(errno, DosError::kAccessDenied);
  Record(Change(DiskChange::Kind::kUnlink, resolved.path.filename().string(), {}, 0, 0, {}));
  return DosError::kNone;
}

DosError FileServices::MayDelete(std::string_view name) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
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
  rec = SearchRec{};
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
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

DosError FileServices::Exists(std::string_view name, bool& exists) {
  exists = false;
  if (HasWildcard(name)) {
    SearchRec rec;
    const DosError error = FindFirst(name, kAnyEntry, rec);
    if (error == DosError::kNoMoreFiles || error == DosError::kFileNotFound ||
        error == DosError::kPathNotFound) {
      return DosError::kNone;
    }
    exists = error == DosError::kNone;
    return error;
  }
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  // As a search, a name whose last component is empty finds nothing.
  if (name.empty() || IsSeparator(name.back()) || (name.size() == 2 && name[1] == ':')) {
    return DosError::kNone;
  }
  Resolved resolved;
  const DosError error = Resolve(name, resolved);
  if (error == DosError::kPathNotFound) return DosError::kNone;
  if (error != DosError::kNone) return error;
  exists = resolved.exists;
  return DosError::kNone;
}

DosError FileServices::FindNext(SearchRec& rec) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  if (rec.pending.empty()) return DosError::kNoMoreFiles;
  std::vector<SearchRec> pending = std::move(rec.pending);
  rec = std::move(pending.back());
  pending.pop_back();
  rec.pending = std::move(pending);
  return DosError::kNone;
}

// --- Durable rewrites ---------------------------------------------------------------------------

void DosFile::RecordWrite(std::span<const std::uint8_t> bytes) const {
  if (services_->log_ == nullptr) return;
  FileIdentity identity;
  (void)Identify(identity);
  services_->Record(Change(DiskChange::Kind::kWrite, {}, {}, identity.inode,
                           ::lseek(fd_, 0, SEEK_CUR), {bytes.begin(), bytes.end()}));
}

DosError DosFile::Sync() {
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->fault_error_;
  }
  if (!services_->durable_) return DosError::kNone;
  if (services_->log_ != nullptr) {
    FileIdentity identity;
    (void)Identify(identity);
    services_->Record(Change(DiskChange::Kind::kSyncFile, {}, {}, identity.inode, 0, {}));
  }
  return ::fsync(fd_) == 0 ? DosError::kNone : DosError::kDiskWriteError;
}

DosError DosFile::TryLock(LockKind kind, bool& taken) const {
  taken = false;
  if (fd_ < 0) return DosError::kFileNotOpen;
  return TryFlock(fd_, kind, taken);
}

void DosFile::Unlock() const noexcept {
  if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
}

DosError DosFile::Identify(FileIdentity& identity) const {
  identity = FileIdentity{};
  if (fd_ < 0) return DosError::kFileNotOpen;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return DosError::kInvalidHandle;
  identity = IdentityOf(st);
  return DosError::kNone;
}

DosError DosFile::TakeOwnershipOf(const FileIdentity& original) {
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->fault_error_;
  }
  // Owner and group first: a change of owner may clear the set-id bits that the mode then puts
  // back. A user who may not give the file away keeps at least the group where they belong to it.
  if (::fchown(fd_, original.owner, original.group) != 0) {
    (void)::fchown(fd_, static_cast<uid_t>(-1), original.group);
  }
  return ::fchmod(fd_, original.mode) == 0 ? DosError::kNone : DosError::kAccessDenied;
}

namespace {

// What a failed write of a copy says, from its errno: a source that cannot be read (a mapping
// of it that faults) or a disk that takes no more.
DosError CopyWriteError(int err) {
  return err == EFAULT ? DosError::kDiskReadError : DosError::kDiskWriteError;
}

// Copies inside the kernel, advancing `source` and `left`: no copy through user space, and a
// clone of the blocks where the file system can share them. `unsupported` where it cannot copy
// between these files at all.
DosError CopyInKernel(int from, int to, off_t& source, std::int64_t& left, bool& unsupported) {
  while (left > 0) {
    const ssize_t moved =
        ::copy_file_range(from, &source, to, nullptr, static_cast<std::size_t>(left), 0);
    if (moved > 0) {
      left -= moved;
      continue;
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved == 0) return DosError::kDiskReadError;  // the source ended early
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return errno == ENOSPC ? DosError::kDiskWriteError : DosError::kDiskReadError;
    }
    unsupported = true;
    break;
  }
  return DosError::kNone;
}

// Copies through a mapping of the source, a window at a time, advancing `source` and `left`:
// one copy, from the source's cache to the file's, as fast whatever the two offsets are, where
// the kernel's own copy slows down when they lie differently within a page. Only write reads the
// mapping, so a source that shrinks meanwhile fails the write instead of raising a signal.
// `unsupported` where the source cannot be mapped.
DosError CopyMapped(int from, int to, off_t& source, std::int64_t& left, bool& unsupported) {
  constexpr std::int64_t kWindow = std::int64_t{4} << 20;
  const off_t page = ::sysconf(_SC_PAGESIZE);
  // A mapping reads zeros where the last page runs past the end of the file, so a span that the
  // file does not hold whole is a read error before anything is copied, as the other copies
  // find at the end.
  struct stat st {};
  if (::fstat(from, &st) != 0) {
    unsupported = true;
    return DosError::kNone;
  }
  if (source + left > st.st_size) return DosError::kDiskReadError;
  while (left > 0) {
    const off_t base = source - source % page;
    const auto lead = static_cast<std::size_t>(source - base);
    const std::size_t span = lead + static_cast<std::size_t>(std::min(left, kWindow));
    void* window = ::mmap(nullptr, span, PROT_READ, MAP_SHARED | MAP_POPULATE, from, base);
    if (window == MAP_FAILED) {
      unsupported = true;
      return DosError::kNone;
    }
    const auto* at = static_cast<const std::uint8_t*>(window) + lead;
    std::size_t todo = span - lead;
    while (todo > 0) {
      const ssize_t put = ::write(to, at, todo);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const int err = put < 0 ? errno : ENOSPC;
        ::munmap(window, span);
        return CopyWriteError(err);
      }
      at += put;
      todo -= static_cast<std::size_t>(put);
      source += put;
      left -= put;
    }
    ::munmap(window, span);
  }
  return DosError::kNone;
}

}  // namespace

DosError DosFile::AppendFrom(DosFile& from, std::int64_t offset, std::int64_t length) {
  if (fd_ < 0 || from.fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->fault_error_;
  }
  off_t source = offset;
  std::int64_t left = length;
  // A test that keeps a record of the changes needs the bytes, so it gets the copy through a
  // buffer. Otherwise the kernel's copy where source and destination lie alike within a page
  // (it may clone the blocks then), and a mapping of the source elsewhere.
  if (services_->log_ == nullptr) {
    const off_t page = ::sysconf(_SC_PAGESIZE);
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    bool unsupported = false;
    if (at >= 0 && (source - at) % page == 0) {
      if (DosError error = CopyInKernel(from.fd_, fd_, source, left, unsupported);
          error != DosError::kNone) {
        return error;
      }
    }
    unsupported = false;
    if (DosError error = CopyMapped(from.fd_, fd_, source, left, unsupported);
        error != DosError::kNone) {
      return error;
    }
    if (unsupported) {
      unsupported = false;
      if (DosError error = CopyInKernel(from.fd_, fd_, source, left, unsupported);
          error != DosError::kNone) {
        return error;
      }
    }
  }
  constexpr std::int64_t kChunk = 1 << 20;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(left, kChunk)));
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min(left, kChunk));
    ssize_t got = ::pread(from.fd_, buffer.data(), want, source);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return DosError::kDiskReadError;
    const std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(got));
    RecordWrite(chunk);
    std::size_t done = 0;
    while (done < chunk.size()) {
      ssize_t put = ::write(fd_, chunk.data() + done, chunk.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return DosError::kDiskWriteError;
      done += static_cast<std::size_t>(put);
    }
    source += got;
    left -= got;
  }
  // Only a start: the write-out of what is not yet under way, with no wait and no promise. With
  // durability on, the Sync that follows the copy has less left to wait for (and it is what
  // reports a failure); with it off, the bytes are on their way before the copy is renamed into
  // place, as they would be where the file system flushes a file renamed over another.
  (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return DosError::kNone;
}

void DosFile::Reserve(std::int64_t size) {
  if (fd_ < 0 || size <= 0) return;
  // The size stays as it is, so that a reservation larger than what is written leaves the file's
  // bytes alone.
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0) return;
  if (services_->log_ != nullptr) {
    FileIdentity identity;
    (void)Identify(identity);
    services_->Record(Change(DiskChange::Kind::kReserve, {}, {}, identity.inode, size, {}));
  }
}

DosError FileServices::Locate(std::string_view name, std::string& on_disk, bool& exists) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  Resolved resolved;
  if (DosError error = Resolve(name, resolved); error != DosError::kNone) return error;
  exists = resolved.exists;
  on_disk = resolved.path.filename().string();
  return DosError::kNone;
}

DosError FileServices::StatExact(std::string_view name, FileIdentity& identity, bool& exists) {
  identity = FileIdentity{};
  exists = false;
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  struct stat st {};
  if (::lstat(Exact(name).c_str(), &st) != 0) {
    return errno == ENOENT ? DosError::kNone : FromErrno(errno, DosError::kAccessDenied);
  }
  exists = true;
  identity = IdentityOf(st);
  return DosError::kNone;
}

DosError FileServices::StatThroughLink(std::string_view name, FileIdentity& identity,
                                       bool& exists) {
  identity = FileIdentity{};
  exists = false;
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  struct stat st {};
  if (::stat(Exact(name).c_str(), &st) != 0) {
    return errno == ENOENT ? DosError::kNone : FromErrno(errno, DosError::kAccessDenied);
  }
  exists = true;
  identity = IdentityOf(st);
  return DosError::kNone;
}

bool FileServices::DirectoryWritable() const {
  // The rights of the running user as the kernel checks them for a change of an entry (root's
  // included, and a read-only mount), not those of the real user.
  return !read_only_ && ::faccessat(AT_FDCWD, current_dir_.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

DosError FileServices::CreateExclusive(std::string_view name, DosFile& file) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  if (read_only_) return DosError::kAccessDenied;
  const fs::path path = Exact(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return FromErrno(errno, DosError::kAccessDenied);
  file = DosFile(this, fd);
  if (log_ != nullptr) {
    FileIdentity identity;
    (void)file.Identify(identity);
    Record(Change(DiskChange::Kind::kCreate, std::string(name), {}, identity.inode, 0, {}));
  }
  return DosError::kNone;
}

DosError FileServices::Link(std::string_view from, std::string_view to, bool& unsupported) {
  unsupported = false;
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  if (read_only_) return DosError::kAccessDenied;
  if (refuse_links_) {
    unsupported = true;
    return DosError::kAccessDenied;
  }
  if (::link(Exact(from).c_str(), Exact(to).c_str()) != 0) {
    // FAT and some network file systems have no hard links.
    unsupported = errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS;
    return FromErrno(errno, DosError::kAccessDenied);
  }
  Record(Change(DiskChange::Kind::kLink, std::string(from), std::string(to), 0, 0, {}));
  return DosError::kNone;
}

DosError FileServices::Replace(std::string_view from, std::string_view to) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  if (read_only_) return DosError::kAccessDenied;
  if (::rename(Exact(from).c_str(), Exact(to).c_str()) != 0) {
    return FromErrno(errno, DosError::kAccessDenied);
  }
  Record(Change(DiskChange::Kind::kRename, std::string(from), std::string(to), 0, 0, {}));
  return DosError::kNone;
}

DosError FileServices::Remove(std::string_view name) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  if (read_only_) return DosError::kAccessDenied;
  if (::unlink(Exact(name).c_str()) != 0) {
    return errno == ENOENT ? DosError::kNone : FromErrno(errno, DosError::kAccessDenied);
  }
  Record(Change(DiskChange::Kind::kUnlink, std::string(name), {}, 0, 0, {}));
  return DosError::kNone;
}

DosError FileServices::SyncDirectory() {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  if (!durable_) return DosError::kNone;
  Record(Change(DiskChange::Kind::kSyncDirectory, {}, {}, 0, 0, {}));
  int fd = ::open(current_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno, DosError::kPathNotFound);
  const int result = ::fsync(fd);
  ::close(fd);
  // Some file systems cannot sync a directory at all; their entries are as durable as they get.
  return result == 0 || errno == EINVAL ? DosError::kNone : DosError::kDiskWriteError;
}

DosError FileServices::TryLockDirectory(bool& taken) {
  taken = false;
  if (directory_fd_ < 0) {
    directory_fd_ = ::open(current_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd_ < 0) return FromErrno(errno, DosError::kPathNotFound);
  }
  return TryFlock(directory_fd_, LockKind::kExclusive, taken);
}

void FileServices::UnlockDirectory() noexcept {
  if (directory_fd_ >= 0) ::close(directory_fd_);
  directory_fd_ = -1;
}

namespace {

// A file smaller than this is freed faster than a process is made.
constexpr std::int64_t kFreeInBackgroundFrom = std::int64_t{4} << 20;

// What follows runs in the processes that free a kept file: copies of one thread of a program
// that may have others, and of whatever checking runtime it was built with. So plain system
// calls only.

[[noreturn]] void ExitAtOnce() noexcept {
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

// Closes the descriptors from `first` to `last`; `limit` bounds the loop where the kernel cannot
// close a range.
void CloseRange(int first, int last, long limit) noexcept {
  if (first > last) return;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0U) ==
      0) {
    return;
  }
  for (long fd = first; fd <= last && fd < limit; ++fd) (void)::syscall(SYS_close, fd);
}

// Every descriptor inherited but `kept` and the read end of `gate` goes at once (the locks of
// the library among them). Then it waits until the gate says that every other holder of the
// kept file has let go, so that its own close is the last one, which frees the blocks.
[[noreturn]] void FreeKept(int kept, int gate, long limit) noexcept {
  const int low = std::min(kept, gate);
  const int high = std::max(kept, gate);
  CloseRange(0, low - 1, limit);
  CloseRange(low + 1, high - 1, limit);
  CloseRange(high + 1, std::numeric_limits<int>::max(), limit);
  char byte = 0;
  while (::syscall(SYS_read, gate, &byte, 1) < 0 && errno == EINTR) {
  }
  (void)::syscall(SYS_close, kept);
  ExitAtOnce();
}

}  // namespace

void FileServices::KeepPastLastName(std::string_view name) {
  FreeKeptInBackground();
  // A path descriptor: it holds the file without opening it, whatever its permissions.
  const int fd = ::open(Exact(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  kept_fd_ = fd;
}

namespace {

// Leaves the last close of `fd` to a short-lived process of its own, which closes everything else
// it inherited at once; `fd` is closed here either way.
void CloseLastInBackground(int fd) noexcept {
  struct rlimit files {};
  const long limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                         : 1 << 16;
  // The gate's write end is held here and in the child; it reads as closed once both are gone.
  int gate[2] = {-1, -1};
  if (::pipe2(gate, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  // Two generations, so that the process that makes the last close is nobody's child to wait for.
  const pid_t child = ::_Fork();
  if (child == 0) {
    if (::_Fork() == 0) FreeKept(fd, gate[0], limit);
    // Its copy of the file before its end of the gate, which closes as it exits.
    (void)::syscall(SYS_close, fd);
    ExitAtOnce();
  }
  ::close(fd);
  ::close(gate[1]);
  ::close(gate[0]);
  if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

void FileServices::FreeKeptInBackground() noexcept {
  const int fd = std::exchange(kept_fd_, -1);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_nlink != 0 ||
      static_cast<std::int64_t>(st.st_blocks) * 512 < kFreeInBackgroundFrom) {
    ::close(fd);
    return;
  }
  CloseLastInBackground(fd);
}

void FileServices::LetGoOfListingsInBackground() noexcept {
  const int queue = listings_.TakeNoticeQueue();
  if (queue >= 0) CloseLastInBackground(queue);
}

}  // namespace torvex::dos
