#include "platform/dos/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// Finds the entry of `dir` whose name equals `component` without regard to case; an exact match
// wins over the others, and among the others the first in name order.
bool FindEntry(DirectoryListings& listings, const fs::path& dir, std::string_view component,
               fs::path& found) {
  if (component == "." || component == "..") {
    found = dir / std::string(component);
    return true;
  }
  std::error_code ec;
  fs::path exact = dir / std::string(component);
  if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) {
    found = exact;
    return true;
  }
  const std::vector<std::string> names = listings.Matching(dir, component);
  if (names.empty()) return false;
  found = dir / *std::min_element(names.begin(), names.end());
  return true;
}

bool HasWildcard(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

std::uint8_t AttributesOf(const fs::path& path, std::int64_t& size) {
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
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->fault_error_;
  }
  return ::lseek(fd_, 0, SEEK_END) < 0 ? DosError::kSeekError : DosError::kNone;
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

void FileServices::InjectFault(std::uint64_t operation, DosError error, bool short_write) {
  fault_at_ = operation;
  fault_error_ = error;
  fault_short_write_ = short_write;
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
  fs::path dir = current_dir_;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    // A drive letter: with a separator after it the name starts at the drive's root, without one
    // it is relative to the drive's current directory, which is ours.
    name.remove_prefix(2);
    if (!name.empty() && IsSeparator(name[0])) dir = drive_root_;
  } else if (!name.empty() && IsSeparator(name[0])) {
    dir = drive_root_;
  }
  std::vector<std::string_view> parts = SplitComponents(name);
  if (parts.empty()) return DosError::kPathNotFound;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    fs::path next;
    std::error_code ec;
    if (!FindEntry(listings_, dir, parts[i], next) || !fs::is_directory(next, ec)) {
      return DosError::kPathNotFound;
    }
    dir = next;
  }
  fs::path found;
  resolved.exists = FindEntry(listings_, dir, parts.back(), found);
  resolved.path = resolved.exists ? found : dir / std::string(parts.back());
  return DosError::kNone;
}

DosError FileServices::Open(std::string_view name, DosFile& file) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  Resolved resolved;
  if (DosError error = Resolve(name, resolved); error != DosError::kNone) return error;
  if (!resolved.exists) return DosError::kFileNotFound;
  struct stat st {};
  if (::stat(resolved.path.c_str(), &st) != 0) return FromErrno(errno, DosError::kFileNotFound);
  // Root ignores permission bits, so the read-only attribute is read from them ourselves.
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return DosError::kAccessDenied;
  int fd = -1;
  // Opening a FIFO can wait for a writer; a stop asked for meanwhile is taken.
  while ((fd = ::open(resolved.path.c_str(), O_RDWR | O_CLOEXEC)) < 0 && errno == EINTR) {
    StopIfInterrupted(interrupt_flag_);
  }
  if (fd < 0) return FromErrno(errno, DosError::kAccessDenied);
  file = DosFile(this, fd);
  return DosError::kNone;
}

DosError FileServices::Create(std::string_view name, DosFile& file) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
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
  return DosError::kNone;
}

DosError FileServices::Rename(std::string_view from, std::string_view to) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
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
  return DosError::kNone;
}

DosError FileServices::Delete(std::string_view name) {
  if (BeginOperation() != Outcome::kProceed) return fault_error_;
  Resolved resolved;
  if (DosError error = Resolve(name, resolved); error != DosError::kNone) return error;
  if (!resolved.exists) return DosError::kFileNotFound;
  struct stat st {};
  if (::lstat(resolved.path.c_str(), &st) != 0) return FromErrno(errno, DosError::kFileNotFound);
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return DosError::kAccessDenied;
  if (::unlink(resolved.path.c_str()) != 0) return FromErrno(errno, DosError::kAccessDenied);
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
  fs::path dir = current_dir_;
  if (!dir_part.empty()) {
    Resolved resolved;
    // Resolving "dir\." finds the directory itself, whatever the drive and separators.
    std::string probe = std::string(dir_part) + ".";
    if (Resolve(probe, resolved) != DosError::kNone || !resolved.exists) {
      return DosError::kPathNotFound;
    }
    dir = resolved.path.parent_path();
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return DosError::kPathNotFound;

  const bool want_dirs = (attributes & kDirectory) != 0;
  std::vector<SearchRec> found;
  auto consider = [&](const std::string& entry_name, const fs::path& path) {
    if (!MatchesWildcard(mask, entry_name)) return;
    SearchRec entry;
    entry.name = entry_name;
    entry.attributes = AttributesOf(path, entry.size);
    if ((entry.attributes & kDirectory) != 0 && !want_dirs) return;
    found.push_back(std::move(entry));
  };
  if (want_dirs) {
    consider(".", dir);
    consider("..", dir / "..");
  }
  const auto consider_entry = [&](const std::string& name) { consider(name, dir / name); };
  if (HasWildcard(mask)) {
    listings_.ForEach(dir, consider_entry);
  } else {
    // Without a wildcard only the spellings of the name itself can match.
    for (const std::string& name : listings_.Matching(dir, mask)) consider_entry(name);
  }
  if (found.empty()) return DosError::kNoMoreFiles;
  std::sort(found.begin(), found.end(),
            [](const SearchRec& a, const SearchRec& b) { return a.name < b.name; });
  rec = std::move(found.front());
  found.erase(found.begin());
  std::reverse(found.begin(), found.end());  // taken from the back by FindNext
  rec.pending = std::move(found);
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

}  // namespace torvex::dos
