#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/index.h"
#include "library/view.h"
#include "platform/dos/file_services.h"

// The libraries of the served directory: which files they are, how each stands now, and the
// read-only opening of one.
namespace torvex::studio {

// What says whether a file changed: its identity, size and times, as a look that does not follow
// a symbolic link sees them.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  // Hex figures joined by "-".
  std::string Version() const;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The opaque version the API gives a library: its stamp, and a digest of the bytes of its index
// (the first bytes of the file, up to an index's worth). Two changes of the index within one tick
// of the file's clock leave the stamp as it was; the digest shows them.
std::string VersionOf(const FileStamp& stamp, std::string_view index_bytes);

struct LibraryFile {
  std::string name;  // as spelt in the directory
  FileStamp stamp;
  std::string version;  // VersionOf the file as it was looked at
  friend bool operator==(const LibraryFile&, const LibraryFile&) = default;
};

// The regular files of `directory` itself whose names end in ".RES" (any case), sorted by name
// byte by byte, each with the version of the file as read. Symbolic links are left out wherever
// they point, and so is anything else that is not a plain file.
std::vector<LibraryFile> ListLibraries(const std::filesystem::path& directory);

// The stamp of `name` in `directory` when it is a plain file there (not a link); nothing otherwise.
std::optional<FileStamp> StampOf(const std::filesystem::path& directory, std::string_view name);

// What a library file holds now, for telling whether an answer made from it still stands: its
// stamp and the bytes of its index that the answer was made from (the whole index, or one
// slot's entry; fewer when the file is shorter). Two changes of the index within one tick of the
// file's clock leave the stamp as it was; the bytes show them.
struct LibraryState {
  FileStamp stamp;
  std::string index;
  friend bool operator==(const LibraryState&, const LibraryState&) = default;
};

// The state of `name` in `directory`, with the `length` index bytes from `from`, when it is a
// plain file there (not a link); nothing otherwise. The bytes are read as they stand, without the
// readers' lock: a read torn by a writer matches no state before the change, only one after it.
std::optional<LibraryState> StateOf(const std::filesystem::path& directory, std::string_view name,
                                    std::size_t from = 0, std::size_t length = library::kIndexSize);

// The version of `name` in `directory` now; "0" when it is not a plain file there.
std::string CurrentVersion(const std::filesystem::path& directory, std::string_view name);

// The target word ("/USER", ...) of a file name that is one of the five target libraries.
std::optional<std::string_view> TargetOf(std::string_view file_name);

// A library opened to be read, through read-only file services of its directory.
struct OpenedLibrary {
  explicit OpenedLibrary(const std::filesystem::path& directory) : files(directory) {
    files.SetReadOnly();
  }
  dos::FileServices files;
  library::LibraryView view;
  FileStamp stamp;

  // The index's bytes as read, and the version they make with the stamp.
  std::string_view IndexText() const {
    return {reinterpret_cast<const char*>(view.index_bytes.data()), view.index_bytes.size()};
  }
  std::string Version() const { return VersionOf(stamp, IndexText()); }
};

enum class OpenOutcome {
  kOpened,
  kNoSuchLibrary,  // not a listed name, or not the file it was a moment ago
  kUnreadable,     // there, but it cannot be read: `error` says why
};

// Opens `name`, which must be exactly the name of a plain file of `directory` ending in .RES, and
// reads its index under the shared lock. The file opened is checked to be the one looked at, so a
// name swapped for a link meanwhile reads nothing.
OpenOutcome OpenLibrary(std::string_view name, OpenedLibrary& opened, dos::DosError& error);

// Whether `name` may name a library of the directory: a .RES name with no path in it.
bool IsLibraryName(std::string_view name);

// JSON pieces shared by the answers.
std::string HexOf(std::string_view bytes);
std::string ProblemsJson(const std::vector<library::LibraryProblem>& problems);

}  // namespace torvex::studio
