/*
 * Looks up, creates, links, replaces and removes entries by their exact spelling, without the
 * search regardless of case that Resolve makes. Locate is the bridge: it runs Resolve once and
 * hands back the spelling found on disk for the other calls to use. The calls that count as
 * operations pass BeginOperation first, so an interrupt or an injected fault ends them before the
 * disk is touched. Changes that succeed go to Record, and SyncDirectory then makes the entries
 * themselves durable. The directory lock stands apart and lives in directory_fd_ between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/dos/file_services.h"
#include "platform/dos/posix_calls.h"

// The operations on exact names in the current directory that a library's rewrite is made of,
// and the directory's lock.
namespace torvex::dos {
namespace fs = std::filesystem;

DosError FileServices::Locate(std::string_view name, std::string& on_disk, bool& exists) {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  Resolved resolved;
  if (DosError error = Resolve(name, resolved); error != DosError::kNone) return error;
  exists = resolved.exists;
  // Only the last component is handed back. Asked for "lib.dat" where the disk has "LIB.DAT", this
  // gives "LIB.DAT"; with no such entry it gives "lib.dat" as asked.
  on_disk = resolved.path.filename().string();
  return DosError::kNone;
}

// A missing name is no error: the result is kNone with `exists` false and a zeroed identity, so
// callers must test `exists` as well. A symbolic link is described itself, even when its target is
// gone.
DosError FileServices::StatExact(std::string_view name, FileIdentity& identity, bool& exists) {
  identity = FileIdentity{};
  exists = false;
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  struct stat st {};
  if (::lstat(Exact(name).c_str(), &st) != 0) {
    return errno == ENOENT ? DosError::kNone : FromErrno(errno, DosError::kAccessDenied);
  }
  exists = true;
  identity = IdentityOf(st);
  return DosError::kNone;
}

// Differs from StatExact in following links: a link whose target is missing counts as not existing
// here.
DosError FileServices::StatThroughLink(std::string_view name, FileIdentity& identity,
                                       bool& exists) {
  identity = FileIdentity{};
  exists = false;
  if (BeginOperation() != Outcome::kProceed) return injected_error();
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
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  if (read_only_) return DosError::kAccessDenied;
  const fs::path path = Exact(name);
  // O_EXCL makes an existing name fail, a symbolic link included, where Create would truncate or
  // replace it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return FromErrno(errno, DosError::kAccessDenied);
  file = DosFile(this, fd);
  if (log() != nullptr) {
    FileIdentity identity;
    (void)file.Identify(identity);
    Record(Change(DiskChange::Kind::kCreate, std::string(name), {}, identity.inode, 0, {}));
  }
  return DosError::kNone;
}

// `unsupported` separates a file system without hard links from other failures, such as `to`
// already existing, since both may return kAccessDenied.
DosError FileServices::Link(std::string_view from, std::string_view to, bool& unsupported) {
  unsupported = false;
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  if (read_only_) return DosError::kAccessDenied;
  if (seams_ != nullptr && seams_->refuse_links_) {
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
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  if (read_only_) return DosError::kAccessDenied;
  // Unlike Rename, this takes over an existing `to` in one step, so the name is at no moment
  // absent. If both names already link to the same file, rename succeeds and leaves both.
  if (::rename(Exact(from).c_str(), Exact(to).c_str()) != 0) {
    return FromErrno(errno, DosError::kAccessDenied);
  }
  Record(Change(DiskChange::Kind::kRename, std::string(from), std::string(to), 0, 0, {}));
  return DosError::kNone;
}

DosError FileServices::Remove(std::string_view name) {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  if (read_only_) return DosError::kAccessDenied;
  if (::unlink(Exact(name).c_str()) != 0) {
    // A name already gone counts as removed, but leaves no record.
    return errno == ENOENT ? DosError::kNone : FromErrno(errno, DosError::kAccessDenied);
  }
  Record(Change(DiskChange::Kind::kUnlink, std::string(name), {}, 0, 0, {}));
  return DosError::kNone;
}

DosError FileServices::SyncDirectory() {
  if (BeginOperation() != Outcome::kProceed) return injected_error();
  // With durability off the call still counts as an operation, but is neither recorded nor carried
  // out.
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
  // The descriptor stays open after the call because the lock belongs to it; a failed attempt
  // keeps it for the next try.
  if (directory_fd_ < 0) {
    directory_fd_ = ::open(current_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd_ < 0) return FromErrno(errno, DosError::kPathNotFound);
  }
  return TryFlock(directory_fd_, LockKind::kExclusive, taken);
}

void FileServices::UnlockDirectory() noexcept {
  // Closing gives up the lock, and the reset to -1 lets the destructor call this again without
  // harm.
  if (directory_fd_ >= 0) ::close(directory_fd_);
  directory_fd_ = -1;
}

}  // namespace torvex::dos
