#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/dos_error.h"

namespace torvex::dos {

class FileServices;

// What identifies a file on disk, and what a rewrite of it has to carry over.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // the permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::int64_t size = 0;
  bool directory = false;
  bool regular = false;
  bool symbolic_link = false;  // the name itself is a symbolic link (a look that does not follow)
  // The times of the last change of the bytes and of the entry, in nanoseconds: a file rewritten
  // in place keeps its inode and may keep its size, but not these.
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Advisory locks between runs (flock): many readers, or one writer.
enum class LockKind { kShared, kExclusive };

// One change to the disk, as the file services made it; kept when a test asks for the record.
// Files are named by their name in the directory at the time and by their inode.
struct DiskChange {
  // kReserve sets aside blocks for a file to grow into: its size and bytes stay as they are.
  // kTruncate cuts a file to the size in `offset`.
  enum class Kind {
    kCreate,
    kWrite,
    kRename,
    kLink,
    kUnlink,
    kSyncFile,
    kSyncDirectory,
    kReserve,
    kTruncate
  };
  Kind kind = Kind::kWrite;
  std::string name;  // the entry created, written, renamed or linked from, or removed
  std::string to;    // the new name of a rename or a link
  std::uint64_t inode = 0;
  std::int64_t offset = 0;  // where a write starts; the size a reservation makes room for
  std::vector<std::uint8_t> bytes;
};

// An open file, opened for reading and writing with a record size of one byte. Move-only; a file
// still open when its handle goes away is closed without a report.
class DosFile {
 public:
  DosFile() = default;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  ~DosFile();

  bool is_open() const { return fd_ >= 0; }

  // Reads up to into.size() bytes at the file position; `count` receives how many arrived. Reaching
  // the end of the file early is not an error here (the caller decides).
  DosError Read(std::span<std::uint8_t> into, std::size_t& count);
  // Reads exactly into.size() bytes; fewer is a disk read error.
  DosError ReadExact(std::span<std::uint8_t> into);
  // Writes all bytes at the file position; a write that does not take them all is a disk write
  // error, as when the disk is full.
  DosError Write(std::span<const std::uint8_t> bytes);
  DosError Seek(std::int64_t offset);
  DosError SeekToEnd();
  // Moves to the end and says where that is: the size, in one call where Size would be a second.
  DosError SeekToEnd(std::int64_t& position);
  DosError Size(std::int64_t& size);
  // What Size would have answered as the file was opened, for a file opened with
  // FileServices::OpenAt, which looked at it then: an operation, with no call to the disk.
  DosError SizeAtOpen(std::int64_t& size);
  // The file as OpenAt found it.
  const FileIdentity& opened() const { return opened_; }
  // Cuts the file to `size` bytes.
  DosError Truncate(std::int64_t size);
  DosError Close();

  // Makes what was written reach the disk (fsync), unless the services have durability off.
  DosError Sync();
  // Takes the lock without waiting; `taken` says whether it was free. Taking the other kind
  // converts the lock held.
  DosError TryLock(LockKind kind, bool& taken) const;
  void Unlock() const noexcept;
  DosError Identify(FileIdentity& identity) const;
  // Gives the file the permission bits of `original`, and its owner and group as far as the
  // running user may.
  DosError TakeOwnershipOf(const FileIdentity& original);
  // Appends `length` bytes of `from`, starting at `offset`, at this file's position, inside the
  // kernel where it can. What the file holds then starts on its way to the disk, so that the
  // Sync that ends a long copy has less left to wait for.
  DosError AppendFrom(DosFile& from, std::int64_t offset, std::int64_t length);
  // Sets aside room on disk for the file to grow to `size` bytes, without changing its size or
  // its bytes. What is then written needs no allocation of its own, and a rename of the file over
  // another finds nothing that the file system would write out first. A hint only, and no
  // operation: where the file system cannot, or the disk has no room, nothing happens, and the
  // writes meet whatever there is to meet.
  void Reserve(std::int64_t size);

 private:
  friend class FileServices;
  DosFile(FileServices* services, int fd) : services_(services), fd_(fd) {}
  void Release() noexcept;
  // Records a write of `bytes` at the file position, or at `offset`, when a record is kept.
  void RecordWrite(std::span<const std::uint8_t> bytes) const;
  void RecordWriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) const;
  // Whether `length` bytes written at the file position would not fit on a disk that a test
  // filled: they would make the file longer.
  bool FindsNoRoom(std::int64_t length) const;

  FileServices* services_ = nullptr;
  int fd_ = -1;
  FileIdentity opened_;  // the file as OpenAt found it; zeros otherwise
};

}  // namespace torvex::dos
