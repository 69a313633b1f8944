/*
 * Translates the answers of system calls into DOS codes and plain records. Nothing is remembered
 * between calls. Failures come back as a DosError, while a lock that is held elsewhere is reported
 * through a flag and not as a failure.
 */
#include "platform/dos/posix_calls.h"

#include <sys/file.h>

#include <cerrno>
#include <utility>

namespace torvex::dos {

DosError FromErrno(int err, DosError fallback) {
  // Several causes share one code, so a caller that must tell EEXIST from EACCES has to look at
  // errno itself. ENOENT gives kFileNotFound even when a directory on the way is what is missing.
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

DosError TryFlock(int fd, LockKind kind, bool& taken) {
  taken = false;
  const int operation = (kind == LockKind::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  // A signal restarts the attempt. A conflicting lock ends it with kNone and `taken` still false,
  // so callers must check both.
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
  // The mask 07777 drops the file type, which the three flags carry instead. Times become whole
  // nanoseconds: 2 s and 5 ns give 2000000005.
  return {.device = st.st_dev,
          .inode = st.st_ino,
          .mode = st.st_mode & 07777,
          .owner = st.st_uid,
          .group = st.st_gid,
          .size = st.st_size,
          .directory = S_ISDIR(st.st_mode),
          .regular = S_ISREG(st.st_mode),
          .symbolic_link = S_ISLNK(st.st_mode),
          .modified_ns = st.st_mtim.tv_sec * std::int64_t{1000000000} + st.st_mtim.tv_nsec,
          .changed_ns = st.st_ctim.tv_sec * std::int64_t{1000000000} + st.st_ctim.tv_nsec};
}

}  // namespace torvex::dos
