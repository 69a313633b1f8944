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
#include "platform/dos/dos_file.h"
#include "platform/dos/test_seams.h"

namespace torvex::dos {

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
// written. Every operation goes through this one object, which a test can make fail at any of them
// (TestSeams). Its parts by concern: DOS names and searches (file_services.cpp), an open file
// (dos_file.*), exact names, durable changes and the directory's lock (exact_names.cpp), kept
// directory listings (dir_listings.*), and the last close left to a process of its own
// (background_free.cpp).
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
  // Opens the entry `name` of the directory open as `directory_fd`, spelt exactly as on disk, as
  // Open opens a file (refusing a directory and a file marked read-only), without a lookup of
  // the name and without waiting: a FIFO opens at once, and the caller, which looks at what it
  // opened (DosFile::opened), leaves anything but a regular file alone. One operation, as Open is.
  DosError OpenAt(int directory_fd, std::string_view name, DosFile& file);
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
  // FindFirst for every kind of entry (the mask 63) that delivers the names alone: attributes
  // and sizes are left at zero, which spares a look at each entry found.
  DosError FindNames(std::string_view pattern, SearchRec& rec);
  // Whether a find first of `name` for any kind of entry would find something: one operation, as
  // that search is. A plain name is looked up as a name, which the kept listings answer without
  // the disk; a name with `*` or `?` is searched for. Nothing found, a directory on the way
  // included, is `exists` false; an error is a search that failed for another reason.
  DosError SearchFinds(std::string_view name, bool& found);
  // SearchFinds of a name that the caller has just seen lead to a file (with a look at that file
  // itself): one operation, as that search is, answered without looking the name up again.
  DosError SearchFindsSeen(bool& found);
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
  // True once an interrupt has been asked for (the flag of WatchInterrupt), or a test injected
  // one: every operation from then on fails with kInterrupted.
  bool interrupted() const {
    return stopped_ || (interrupt_flag_ != nullptr && *interrupt_flag_ != 0);
  }

  // Puts the services under what `seams` asks for, from the next operation on, until another is
  // installed (null: none). `seams` stays while it is installed.
  void Install(TestSeams* seams) { seams_ = seams; }
  // The operations made so far, counted as TestSeams::InjectFault counts them.
  std::uint64_t operations_done() const { return operations_; }
  // Counts `count` operations that were made elsewhere (by other services on the same files, as
  // ADD's workers make them) as though they had been made here, doing nothing else, so that the
  // run's count of operations is the same whoever made them. Refused, counting nothing, when an
  // interrupt has been asked for or when a fault that a test injected falls among them: the
  // caller then makes the operations itself, so that the fault lands where it would have. Only
  // a test's fault or an interrupt ever refuses.
  bool AdoptOperations(std::uint64_t count);

  // A flag that a signal handler sets; once it is set, every operation fails with kInterrupted,
  // which the callers turn into the ordinary stop. Watching anew (null: no more, as the stop path
  // does) lets the operations through again.
  void WatchInterrupt(const volatile std::sig_atomic_t* flag) {
    interrupt_flag_ = flag;
    stopped_ = false;
  }

 private:
  friend class DosFile;

  enum class Outcome { kProceed, kFail, kShortWrite, kInterrupted };
  // Counts one operation and says whether it is the one that has to fail, or whether the run is
  // being stopped (then this and every later operation fail with kInterrupted).
  Outcome BeginOperation();

  struct Resolved {
    std::filesystem::path path;
    bool exists = false;
    // The directory that holds the entry, and whether it was reached through kept listings only
    // (see DirectoryListings), so that its watch may be remembered by its path.
    std::string directory;
    bool directory_stable = false;
  };
  DosError Search(std::string_view pattern, std::uint8_t attributes, bool details, SearchRec& rec);
  // The refusals of Delete, after resolving `name`.
  DosError CheckDeletable(std::string_view name, Resolved& resolved) const;
  // Resolves a DOS name; the directories must exist, the last component need not.
  DosError Resolve(std::string_view name, Resolved& resolved) const;

  // The record of changes a test asked for, or null.
  std::vector<DiskChange>* log() const { return seams_ != nullptr ? seams_->log_ : nullptr; }
  void Record(DiskChange change) const {
    if (std::vector<DiskChange>* changes = log()) changes->push_back(std::move(change));
  }
  // Whether the disk that a test filled (TestSeams::FillDiskAt) is full by now.
  bool disk_full() const {
    return seams_ != nullptr && seams_->full_from_ != 0 && operations_ >= seams_->full_from_;
  }
  // Whether a test made copies go through a buffer (TestSeams::RefuseFastCopies).
  bool fast_copies_refused() const { return seams_ != nullptr && seams_->refuse_fast_copies_; }
  // What an operation that BeginOperation refused answers.
  DosError injected_error() const {
    if (stopped_) return DosError::kInterrupted;
    return seams_ != nullptr ? seams_->fault_error_ : DosError::kNone;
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
  TestSeams* seams_ = nullptr;
  bool durable_ = true;
  bool read_only_ = false;
  int directory_fd_ = -1;  // open while the directory lock is held
  int kept_fd_ = -1;       // the file of KeepPastLastName
  mutable DirectoryListings listings_;
  std::uint64_t operations_ = 0;
  const volatile std::sig_atomic_t* interrupt_flag_ = nullptr;
  bool stopped_ = false;  // an interrupt was met; see interrupted()
};

}  // namespace torvex::dos
