#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "library/work_ahead.h"
#include "platform/dos/file_services.h"

namespace torvex::library {

// A picture's pixels run-length packed, and what unpacking them again showed.
struct PackedPicture {
  std::vector<std::uint8_t> stored;  // the packed stream, exactly as long as it is
  bool size_mismatch = false;        // unpacked, it is not as long as the pixels
  bool data_mismatch = false;        // unpacked, it differs from the pixels
};
// Packs 1 to kMaxPictureBytes bytes of pixels and checks the packing by unpacking it.
PackedPicture PackAndCheck(std::span<const std::uint8_t> pixels);

// What tells a file on disk from any other and from itself at another time: a file rewritten in
// place keeps its inode and may keep its size, but not its times of change.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint32_t mode = 0;  // type and permissions
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path` (following a symbolic link, as opening it does); false when
// there is none.
bool StampOf(const std::string& path, FileStamp& stamp);
// The stamp of a file as it was opened.
FileStamp StampOf(const dos::FileIdentity& opened);

// A file of an ADD: the name as ADD opens it, and the entry of the directory searched that the
// name leads to, spelt as on disk.
struct ListedFile {
  std::string file;
  std::string entry;
};

// One file of an ADD read, converted and packed ahead of its turn, with what the main thread needs
// to tell whether it may take this in place of reading the file itself.
struct PreparedFile {
  std::string file;  // the name as ADD opens it
  bmp::LoadResult loaded;
  std::optional<PackedPicture> packed;  // when loaded, with 1 to kMaxPictureBytes bytes of pixels
  // The file operations the load made, which the main thread counts as its own when it takes it.
  std::uint64_t operations = 0;
  std::string path;  // where the name led
  FileStamp stamp;   // the file there as it was when the load began

  // Whether the file is still the one that was read, as it was then.
  bool StillCurrent() const;
};

// How many threads ADD reads its files on: TORVEX_ADD_THREADS when it is a number from 1 on,
// otherwise the cores this process may run on, up to 8. One means none besides the main thread.
unsigned AddThreadCount();

// Worker threads that prepare the files of one ADD in order, a bounded window ahead of the file
// whose turn it is, each through services of its own on the same directory: the services of the
// run are neither used nor counted, and the library is never touched. Nothing is printed.
class AddWorkers {
 public:
  // `files` are the files in the order ADD takes them, all entries of `directory`; `like` gives
  // the current directory and the drive's root. The palette must stay loaded and unchanged while
  // the workers run. No worker starts when the directory cannot be opened.
  AddWorkers(const dos::FileServices& like, const bmp::GamePalette& palette,
             const std::filesystem::path& directory, std::vector<ListedFile> files,
             unsigned threads);

  // The file at `position`, which must be `file`, once it is ready; nothing when no worker could
  // prepare it, when no worker has begun it, or when `run` is interrupted while it waits. Every
  // position before it is given up.
  std::optional<PreparedFile> Take(std::size_t position, const std::string& file,
                                   const dos::FileServices& run);

 private:
  // A directory held open; closed as it goes.
  struct OpenDirectory {
    explicit OpenDirectory(const std::filesystem::path& path);
    ~OpenDirectory();
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    int fd;
  };

  const std::vector<ListedFile> files_;
  const std::string directory_;  // with a "/" at its end
  // The directory the files are opened in by their entries' names, with no lookup of the path;
  // it goes only after every worker has ended.
  const OpenDirectory open_directory_;
  WorkAhead<PreparedFile> ahead_;
};

}  // namespace torvex::library
