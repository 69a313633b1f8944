#include "studio/libraries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/qarres/json.h"
#include "library/names.h"

namespace torvex::studio {

namespace {

FileStamp StampFrom(const struct stat& st) {
  return {.device = st.st_dev,
          .inode = st.st_ino,
          .size = st.st_size,
          .modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
          .changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
}

// Up to `length` bytes of `fd` from `from`, fewer where the file ends.
std::string ReadAt(int fd, std::size_t from, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t read =
        ::pread(fd, bytes.data() + got, length - got, static_cast<off_t>(from + got));
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  bytes.resize(got);
  return bytes;
}

bool EndsWithRes(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string tail = library::UpperCase(name.substr(name.size() - 4));
  return tail == ".RES";
}

}  // namespace

std::string FileStamp::Version() const {
  char text[96];
  std::snprintf(text, sizeof text, "%llx-%llx-%llx-%llx", static_cast<unsigned long long>(inode),
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(modified_ns),
                static_cast<unsigned long long>(changed_ns));
  return text;
}

std::string VersionOf(const FileStamp& stamp, std::string_view index_bytes) {
  // FNV-1a: the same bytes give the same version in every run of the server, so a browser's
  // cached answers outlive a restart.
  std::uint64_t digest = 14695981039346656037ull;
  for (const char byte : index_bytes) {
    digest = (digest ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
  }
  char text[24];
  std::snprintf(text, sizeof text, "-%016llx", static_cast<unsigned long long>(digest));
  return stamp.Version() + text;
}

bool IsLibraryName(std::string_view name) {
  return EndsWithRes(name) && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name != "." && name != "..";
}

std::vector<LibraryFile> ListLibraries(const std::filesystem::path& directory) {
  std::vector<LibraryFile> libraries;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return libraries;
  const int dir_fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!IsLibraryName(name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    // A file that cannot be opened is listed all the same, and its answers say why.
    std::string index;
    const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat opened {};
      if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        st = opened;
        index = ReadAt(fd, 0, library::kIndexSize);
      }
      ::close(fd);
    }
    const FileStamp stamp = StampFrom(st);
    libraries.push_back({std::string(name), stamp, VersionOf(stamp, index)});
  }
  ::closedir(listing);
  std::ranges::sort(libraries, {}, &LibraryFile::name);
  return libraries;
}

std::optional<FileStamp> StampOf(const std::filesystem::path& directory, std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.empty()) return std::nullopt;
  struct stat st {};
  if (::lstat((directory / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return StampFrom(st);
}

std::optional<LibraryState> StateOf(const std::filesystem::path& directory, std::string_view name,
                                    std::size_t from, std::size_t length) {
  if (name.find('/') != std::string_view::npos || name.empty()) return std::nullopt;
  // Not following a link, and not waiting on a FIFO put in the library's place.
  const int fd = ::open((directory / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<LibraryState> state;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    state.emplace();
    state->stamp = StampFrom(st);
    state->index = ReadAt(fd, from, length);
  }
  ::close(fd);
  return state;
}

std::string CurrentVersion(const std::filesystem::path& directory, std::string_view name) {
  const std::optional<LibraryState> state = StateOf(directory, name);
  return state ? VersionOf(state->stamp, state->index) : std::string("0");
}

std::optional<std::string_view> TargetOf(std::string_view file_name) {
  constexpr std::array<std::string_view, 5> kTargets = {"/USER", "/MAIN", "/BIGPIC", "/BIGPIC1",
                                                        "/BIGPIC2"};
  for (const std::string_view target : kTargets) {
    if (library::TargetLibraryName(target) == file_name) return target;
  }
  return std::nullopt;
}

OpenOutcome OpenLibrary(std::string_view name, OpenedLibrary& opened, dos::DosError& error) {
  const std::filesystem::path& directory = opened.files.current_dir();
  if (!IsLibraryName(name)) return OpenOutcome::kNoSuchLibrary;
  // A rewrite of the library (DEL, ADD replacing) puts a new file in its place at any moment; the
  // look and the open are tried again when they saw two different files.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const std::optional<FileStamp> looked = StampOf(directory, name);
    if (!looked) return OpenOutcome::kNoSuchLibrary;
    opened.view = library::LibraryView{};
    error = library::OpenLibraryView(opened.files, name, opened.view);
    if (error == dos::DosError::kFileNotFound) continue;
    if (error != dos::DosError::kNone) return OpenOutcome::kUnreadable;
    // The name is found without regard to case; only the file of exactly that name is served,
    // and only when what was opened is the plain file looked at, not a link put in its place.
    if (opened.view.disk_name != name) return OpenOutcome::kNoSuchLibrary;
    dos::FileIdentity identity;
    if (opened.view.file.Identify(identity) != dos::DosError::kNone ||
        identity.device != looked->device || identity.inode != looked->inode) {
      continue;
    }
    // The stamp from before the read: a change after it shows as a newer version.
    opened.stamp = *looked;
    return OpenOutcome::kOpened;
  }
  return OpenOutcome::kNoSuchLibrary;
}

std::string HexOf(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string ProblemsJson(const std::vector<library::LibraryProblem>& problems) {
  std::string json = "[";
  for (const library::LibraryProblem& problem : problems) {
    if (json.size() > 1) json += ", ";
    json += "{\"slot\": " + std::to_string(problem.slot) +
            ", \"kind\": " + qarres::JsonString(problem.kind) +
            ", \"text\": " + qarres::JsonString(problem.text) + "}";
  }
  return json + "]";
}

}  // namespace torvex::studio
