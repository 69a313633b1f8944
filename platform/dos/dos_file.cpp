#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

#include "platform/dos/file_services.h"
#include "platform/dos/posix_calls.h"

// An open file: reads, writes, syncs, locks and copies.
namespace torvex::dos {

// --- Reads, writes and position -------------------------------------------------------------

DosFile::DosFile(DosFile&& other) noexcept
    : services_(std::exchange(other.services_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      opened_(std::exchange(other.opened_, {})) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    Release();
    services_ = std::exchange(other.services_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
    opened_ = std::exchange(other.opened_, {});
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
    return services_->injected_error();
  }
  while (count < into.size()) {
    ssize_t got = ::read(fd_, into.data() + count, into.size() - count);
    if (got < 0) {
      if (errno == EINTR) {
        if (services_->interrupted()) return DosError::kInterrupted;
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
  if (outcome == FileServices::Outcome::kFail || outcome == FileServices::Outcome::kInterrupted) {
    return services_->injected_error();
  }
  if (outcome == FileServices::Outcome::kShortWrite) limit = bytes.size() / 2;
  if (FindsNoRoom(static_cast<std::int64_t>(limit))) return DosError::kDiskWriteError;
  RecordWrite(bytes.first(limit));
  std::size_t done = 0;
  while (done < limit) {
    ssize_t put = ::write(fd_, bytes.data() + done, limit - done);
    if (put < 0) {
      if (errno == EINTR) {
        if (services_->interrupted()) return DosError::kInterrupted;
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
    return services_->injected_error();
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
    return services_->injected_error();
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
    return services_->injected_error();
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return DosError::kInvalidHandle;
  size = st.st_size;
  return DosError::kNone;
}

DosError DosFile::SizeAtOpen(std::int64_t& size) {
  size = 0;
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->injected_error();
  }
  size = opened_.size;
  return DosError::kNone;
}

DosError DosFile::Truncate(std::int64_t size) {
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->injected_error();
  }
  if (services_->read_only_) return DosError::kAccessDenied;
  if (::ftruncate(fd_, size) != 0) return FromErrno(errno, DosError::kDiskWriteError);
  if (services_->log() != nullptr) {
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
  if (outcome != FileServices::Outcome::kProceed) return services_->injected_error();
  return result == 0 ? DosError::kNone : DosError::kDiskWriteError;
}

// --- Syncs, locks and copies -----------------------------------------------------------------

bool DosFile::FindsNoRoom(std::int64_t length) const {
  if (!services_->disk_full()) return false;
  struct stat st {};
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return ::fstat(fd_, &st) != 0 || at < 0 || at + length > st.st_size;
}

void DosFile::RecordWrite(std::span<const std::uint8_t> bytes) const {
  if (services_->log() == nullptr) return;
  RecordWriteAt(::lseek(fd_, 0, SEEK_CUR), bytes);
}

void DosFile::RecordWriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) const {
  FileIdentity identity;
  (void)Identify(identity);
  services_->Record(Change(DiskChange::Kind::kWrite, {}, {}, identity.inode, offset,
                           {bytes.begin(), bytes.end()}));
}

DosError DosFile::Sync() {
  if (fd_ < 0) return DosError::kFileNotOpen;
  if (services_->BeginOperation() != FileServices::Outcome::kProceed) {
    return services_->injected_error();
  }
  if (!services_->durable_) return DosError::kNone;
  if (services_->log() != nullptr) {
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
    return services_->injected_error();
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

// Told of each write a copy made, with where it went in the destination and the bytes it put
// there, for the record of changes; empty when no record is kept.
using CopyRecord = std::function<void(std::int64_t at, std::span<const std::uint8_t> bytes)>;

// Copies inside the kernel, advancing `source` and `left`: no copy through user space, and a
// clone of the blocks where the file system can share them. `unsupported` where it cannot copy
// between these files at all. Each call that moves bytes is one write for the record: what a
// stop leaves of it is a part from its start, as of any write.
DosError CopyInKernel(int from, int to, off_t& source, std::int64_t& left, bool& unsupported,
                      const CopyRecord& record) {
  while (left > 0) {
    const off_t read_at = source;
    const off_t written_at = record ? ::lseek(to, 0, SEEK_CUR) : 0;
    const ssize_t moved =
        ::copy_file_range(from, &source, to, nullptr, static_cast<std::size_t>(left), 0);
    if (moved > 0) {
      left -= moved;
      if (record) {
        // The source stays as it is while it is copied, so it still holds the bytes moved.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(moved));
        const ssize_t got = ::pread(from, bytes.data(), bytes.size(), read_at);
        bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        record(written_at, bytes);
      }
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
DosError CopyMapped(int from, int to, off_t& source, std::int64_t& left, bool& unsupported,
                    const CopyRecord& record) {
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
      const off_t written_at = record ? ::lseek(to, 0, SEEK_CUR) : 0;
      const ssize_t put = ::write(to, at, todo);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const int err = put < 0 ? errno : ENOSPC;
        ::munmap(window, span);
        return CopyWriteError(err);
      }
      if (record) record(written_at, {at, static_cast<std::size_t>(put)});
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
    return services_->injected_error();
  }
  if (FindsNoRoom(length)) return DosError::kDiskWriteError;
  off_t source = offset;
  std::int64_t left = length;
  CopyRecord record;
  if (services_->log() != nullptr) {
    record = [this](std::int64_t at, std::span<const std::uint8_t> bytes) {
      RecordWriteAt(at, bytes);
    };
  }
  // The kernel's copy where source and destination lie alike within a page (it may clone the
  // blocks then), and a mapping of the source elsewhere; a buffer only where neither can copy.
  if (!services_->fast_copies_refused()) {
    const off_t page = ::sysconf(_SC_PAGESIZE);
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    bool unsupported = false;
    if (at >= 0 && (source - at) % page == 0) {
      if (DosError error = CopyInKernel(from.fd_, fd_, source, left, unsupported, record);
          error != DosError::kNone) {
        return error;
      }
    }
    unsupported = false;
    if (DosError error = CopyMapped(from.fd_, fd_, source, left, unsupported, record);
        error != DosError::kNone) {
      return error;
    }
    if (unsupported) {
      unsupported = false;
      if (DosError error = CopyInKernel(from.fd_, fd_, source, left, unsupported, record);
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
  if (services_->log() != nullptr) {
    FileIdentity identity;
    (void)Identify(identity);
    services_->Record(Change(DiskChange::Kind::kReserve, {}, {}, identity.inode, size, {}));
  }
}

}  // namespace torvex::dos
