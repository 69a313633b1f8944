#include "studio/libraries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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
    libraries.push_back({std::string(name), StampFrom(st)});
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
