#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dir_listings.h"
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
  bool symbolic_link = false;  // the name itself is a symbolic link (a look that does not follow)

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

// Attribute bits of a directory entry, as the DOS directory search reports and filters them.
enum Attribute : std::uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolumeLabel = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
  kAnyEntry = 0x3F,  // the mask 63: every kind of entry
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
  void RecordWrite(std::span<const std::uint8_t> bytes) const;

  FileServices* services_ = nullptr;
  int fd_ = -1;
};

// One step of a directory search: the entry found and what is left to deliver.
struct SearchRec {
  std::string name;  // as it is spelt on disk
  std::uint8_t attributes = 0;
  std::int64_t size = 0;

  // Entries still to come, in name order.
  std::vector<SearchRec> pending;
};

// Opens `path` for reading and writing as a new or truncated file, never through a symbolic
// link: a link found at the name is removed and the file made in its place, so that a link planted
// at an output file's name cannot send the output elsewhere. The descriptor, or -1 with errno set.
int CreateReplacingLink(const std::filesystem::path& path);

// The current directory; an empty path, with `reason` saying why, when there is none (it was
// removed, or moved where the program may not look, while a shell stood in it).
std::filesystem::path CurrentDirectory(std::string& reason);

// The DOS file services over the Linux file system. Names are DOS names: `\` and `/` both separate
// directories, a leading drive letter is accepted, and every component is matched without regard
// to case against what exists, so "BMPUSER.RES" opens bmpuser.res. New files get the name as
// written. Every operation goes through this one object, which also lets tests make any of them
// fail.
class FileServices {
 public:
  // `current_dir` is what DOS calls the current directory; `drive_root` is where a name that
  // starts at the root of a drive ("\PICS", "C:\PICS") is looked up.
  explicit FileServices(std::filesystem::path current_dir = std::filesystem::current_path(),
                        std::filesystem::path drive_root = "/");
  ~FileServices();
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;

  // Opens an existing file for reading and writing (DOS access mode 2). A file marked read-only
  // cannot be opened this way.
  DosError Open(std::string_view name, DosFile& file);
  // Creates a file, or truncates an existing one, and opens it for reading and writing. A symbolic
  // link at the name is replaced by the file, never written through.
  DosError Create(std::string_view name, DosFile& file);
  DosError Rename(std::string_view from, std::string_view to);
  DosError Delete(std::string_view name);
  // What Delete would answer for `name`, without deleting it.
  DosError MayDelete(std::string_view name);

  // find first / find next. The pattern's last component may hold `*` and `?`; entries are
  // delivered in name order. Without kDirectory in the mask, directories are passed over; with it,
  // "." and ".." come too. The result is kNoMoreFiles (or kPathNotFound) when nothing is found.
  DosError FindFirst(std::string_view pattern, std::uint8_t attributes, SearchRec& rec);
  // Whether a find first of `name` for any kind of entry would find something: one operation, as
  // that search is. A plain name is looked up as a name, which the kept listings answer without
  // the disk; a name with `*` or `?` is searched for. Nothing found, a directory on the way
  // included, is `exists` false; an error is a search that failed for another reason.
  DosError Exists(std::string_view name, bool& exists);
  // Keeps the listing of a directory from the second time it is needed on (see
  // DirectoryListings), rather than once reading it has cost what a watch costs: for tests.
  void KeepListingsFromTheSecondRead() { listings_.WatchFromTheSecondRead(); }
  DosError FindNext(SearchRec& rec);

  const std::filesystem::path& current_dir() const { return current_dir_; }
  const std::filesystem::path& drive_root() const { return drive_root_; }
  // Where `name` leads on disk, as Open would find it (`exists` false when nothing is there yet),
  // so that a caller can look at the file again without resolving the name; not an operation.
  DosError PathOf(std::string_view name, std::filesystem::path& path, bool& exists) const;

  // Operations on exact names in the current directory, without the DOS rules: no lookup without
  // regard to case, no read-only attribute, no following of symbolic links. They are what a
  // library's rewrite is made of.
  //
  // The spelling on disk of the entry that `name` finds (`exists` false when there is none).
  DosError Locate(std::string_view name, std::string& on_disk, bool& exists);
  DosError StatExact(std::string_view name, FileIdentity& identity, bool& exists);
  // The same, for the file that the name leads to through a symbolic link.
  DosError StatThroughLink(std::string_view name, FileIdentity& identity, bool& exists);
  // Whether this run may make, rename and remove entries of the current directory; not an
  // operation.
  bool DirectoryWritable() const;
  // Creates a new file; an entry of that name, even a link, is an error.
  DosError CreateExclusive(std::string_view name, DosFile& file);
  // A second name for a file. `unsupported` is set where the file system has no hard links.
  DosError Link(std::string_view from, std::string_view to, bool& unsupported);
  // Renames, replacing whatever holds the new name, in one step.
  DosError Replace(std::string_view from, std::string_view to);
  // Removes a name; one that is not there is no error.
  DosError Remove(std::string_view name);
  // Makes the entries of the current directory reach the disk, unless durability is off.
  DosError SyncDirectory();
  // The lock on the current directory that runs take while they replace its backup file.
  DosError TryLockDirectory(bool& taken);
  void UnlockDirectory() noexcept;
  // Freeing the blocks of a large file takes about as long as writing a good part of it. A file
  // whose last name a Replace or Remove is about to take can be kept open past it
  // (KeepPastLastName, a regular file only, and no operation), and FreeKeptInBackground then
  // leaves the last close, which frees the blocks, to a short-lived process of its own that
  // closes everything else it inherited at once. A file that still has a name, or a small one,
  // is simply closed.
  void KeepPastLastName(std::string_view name);
  void FreeKeptInBackground() noexcept;
  // The kernel lets go of a directory watch's notice queue only after a delay and a grace period
  // (5 to 20 ms here), which a run that ends with one open would wait for as it exits. At the end
  // of a run, this leaves that last close to a short-lived process the same way; the listings
  // are then read anew as they are needed.
  void LetGoOfListingsInBackground() noexcept;

  // For a program that only reads: Open opens for reading alone (DOS access mode 0), so that a
  // read-only file or a file on a read-only mount opens, and every operation above that would
  // change the disk fails with access denied instead.
  void SetReadOnly() { read_only_ = true; }
  bool read_only() const { return read_only_; }

  // With durability off, Sync and SyncDirectory do nothing: faster, and safe against everything
  // but a power cut or a crash of the system.
  void SetDurable(bool durable) { durable_ = durable; }
  bool durable() const { return durable_; }
  // True once an interrupt has been asked for (the flag of WatchInterrupt).
  bool interrupted() const { return interrupt_flag_ != nullptr && *interrupt_flag_ != 0; }

  // Test seam: every change to the disk is appended to `log` (null: none is kept).
  void RecordChanges(std::vector<DiskChange>* log) { log_ = log; }
  // Test seam: links fail as on a file system without them (FAT).
  void RefuseHardLinks() { refuse_links_ = true; }

  // Test seam: operation number `operation` (counted from 1 over every call above and every call
  // on a DosFile) fails with `error`. With `short_write` set and the operation a write, part of
  // the bytes are written before the failure, as on a full disk. An injected kInterrupted stops
  // the run at that operation, as an interrupt from the keyboard would.
  void InjectFault(std::uint64_t operation, DosError error, bool short_write = false);
  std::uint64_t operations_done() const { return operations_; }
  // Counts `count` operations that were made elsewhere (by other services on the same files) as
  // though they had been made here, doing nothing else. Refused, counting nothing, when an
  // interrupt has been asked for or when the injected fault falls among them: the caller then
  // makes the operations itself, so that the fault lands where it would have.
  bool PassOver(std::uint64_t count);

  // A flag that a signal handler sets; once it is set, the next operation ends the run through
  // the ordinary stop path.
  void WatchInterrupt(const volatile std::sig_atomic_t* flag) { interrupt_flag_ = flag; }

 private:
  friend class DosFile;

  enum class Outcome { kProceed, kFail, kShortWrite };
  // Counts one operation and says whether it is the one that has to fail.
  Outcome BeginOperation();

  struct Resolved {
    std::filesystem::path path;
    bool exists = false;
    // The directory that holds the entry, and whether it was reached through kept listings only
    // (see DirectoryListings), so that its watch may be remembered by its path.
    std::string directory;
    bool directory_stable = false;
  };
  // The refusals of Delete, after resolving `name`.
  DosError CheckDeletable(std::string_view name, Resolved& resolved) const;
  // Resolves a DOS name; the directories must exist, the last component need not.
  DosError Resolve(std::string_view name, Resolved& resolved) const;

  void Record(DiskChange change) const {
    if (log_ != nullptr) log_->push_back(std::move(change));
  }
  // Put together as a string: cheaper than the path operator, and the same for a bare name.
  std::filesystem::path Exact(std::string_view name) const {
    std::string path = current_dir_.native();
    path += '/';
    path += name;
    return path;
  }

  std::filesystem::path current_dir_;
  std::filesystem::path drive_root_;
  std::vector<DiskChange>* log_ = nullptr;
  bool durable_ = true;
  bool refuse_links_ = false;
  bool read_only_ = false;
  int directory_fd_ = -1;  // open while the directory lock is held
  int kept_fd_ = -1;       // the file of KeepPastLastName
  mutable DirectoryListings listings_;
  std::uint64_t operations_ = 0;
  std::uint64_t fault_at_ = 0;
  DosError fault_error_ = DosError::kNone;
  bool fault_short_write_ = false;
  const volatile std::sig_atomic_t* interrupt_flag_ = nullptr;
};

}  // namespace torvex::dos
