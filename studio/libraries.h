#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // The opaque version the API gives: hex figures joined by "-".
  std::string Version() const;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct LibraryFile {
  std::string name;  // as spelt in the directory
  FileStamp stamp;
  friend bool operator==(const LibraryFile&, const LibraryFile&) = default;
};

// The regular files of `directory` itself whose names end in ".RES" (any case), sorted by name
// byte by byte. Symbolic links are left out wherever they point, and so is anything else that
// is not a plain file.
std::vector<LibraryFile> ListLibraries(const std::filesystem::path& directory);

// The stamp of `name` in `directory` when it is a plain file there (not a link); nothing otherwise.
std::optional<FileStamp> StampOf(const std::filesystem::path& directory, std::string_view name);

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
