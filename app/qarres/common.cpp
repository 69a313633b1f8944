/*
 * Ground work shared by the program's commands: turning a library argument into a place on disk,
 * opening it, finding a palette, reporting errors, drawing a progress bar and moving whole files
 * in and out. A command gets a place from PlaceOf, opens it through OpenView or OpenIndexedView,
 * and may then ask FindPalette for colours. Those last three print their own errors through
 * Io::Error, so the caller only picks an exit code, while the file helpers hand back a reason to
 * print. Io and Progress are tied by the bar pointer, which lets an error line interrupt a bar and
 * put it back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/qarres/qarres.h"
#include "library/names.h"
#include "platform/dos/console.h"

namespace torvex::qarres {

namespace {

constexpr std::string_view kPaletteFileName = bmp::kGamePaletteFileName;

// Taken from the steady clock, so a change of the system time cannot disturb the bar's pacing.
// Only differences between two results mean anything.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The palette file through the layout's own parser, with the game's rule for its count.
std::optional<bmp::GamePalette> ParsePalette(std::span<const std::uint8_t> bytes,
                                             std::string& reason) {
  // Must come before first<>() below, which requires that many bytes to be present.
  if (bytes.size() < bmp::kPaletteCountSize) {
    reason = "too short for a palette";
    return std::nullopt;
  }
  const std::uint16_t count = bmp::ParsePaletteCount(bytes.first<bmp::kPaletteCountSize>());
  // An empty refusal means the count is acceptable, so the same string serves as both test and
  // message.
  reason = bmp::GamePaletteCountRefusal(count);
  if (!reason.empty()) return std::nullopt;
  bmp::GamePalette palette;
  if (!bmp::TakeGamePalette(count, bytes.subspan(bmp::kPaletteCountSize), palette)) {
    reason = "ends inside its " + std::to_string(count) + " colours";
    return std::nullopt;
  }
  return palette;
}

// Reads a file found without regard to case in `directory`, for reading only. Nothing, with no
// reason, when there is no such file; nothing with the reason when it is there but cannot be read.
std::optional<std::vector<std::uint8_t>> ReadNamedFile(const std::filesystem::path& directory,
                                                       std::string_view name, std::string& reason) {
  dos::FileServices files(directory);
  files.SetReadOnly();
  dos::DosFile file;
  const dos::DosError error = files.Open(name, file);
  // Leaves reason untouched, which is how FindPalette tells a missing file from an unreadable one;
  // the caller must therefore pass in an empty reason.
  if (error == dos::DosError::kFileNotFound || error == dos::DosError::kPathNotFound) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::int64_t size = 0;
  // Carries the first failure through the steps below: each runs only while no error has occurred,
  // so one check at the end covers open, size and read.
  dos::DosError read = error;
  if (read == dos::DosError::kNone) read = file.Size(size);
  // The cap bounds the allocation: at most 1,048,576 bytes are read, and the rest of a longer file
  // is ignored.
  if (read == dos::DosError::kNone && size > (1 << 20)) size = 1 << 20;  // a palette is 1 KB
  if (read == dos::DosError::kNone) {
    bytes.resize(static_cast<std::size_t>(size));
    read = file.ReadExact(bytes);
  }
  if (read != dos::DosError::kNone) {
    reason = std::string(dos::DescribeError(read));
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

// Output already buffered is flushed first, so that it comes before the error when both streams
// reach the same terminal. The bar is wiped before the line is written and drawn again after it,
// otherwise the text would land on the bar's row.
void Io::Error(std::string_view subject, std::string_view text) const {
  const std::string line = dos::Console::Line(kProgramName, subject, text, err_is_terminal);
  std::fflush(out);
  if (bar != nullptr) bar->Clear();
  std::fwrite(line.data(), 1, line.size(), err);
  if (bar != nullptr) bar->Redraw();
}

// An empty result means no objection, not that the file exists: an empty name, a missing file or a
// failed status call also gives it, and OpenView then reports what the open itself says.
std::string NotALibraryFile(const LibraryPlace& place) {
  std::error_code ec;
  const std::filesystem::file_status status =
      std::filesystem::status(place.directory / place.file_name, ec);
  if (place.file_name.empty() || ec || !std::filesystem::exists(status)) return {};
  if (std::filesystem::is_directory(status)) return "is a directory, not a library";
  if (!std::filesystem::is_regular_file(status)) {
    return "is not a regular file (a FIFO, a device or a socket), so not a library";
  }
  return {};
}

// An argument that TargetLibraryName recognises, once upper-cased, is placed in the current
// directory; any other is split as a path. The user's own spelling stays in shown for messages. An
// argument ending in a slash gives an empty file_name, which OpenView turns into a file-not-found
// error.
LibraryPlace PlaceOf(std::string_view argument) {
  LibraryPlace place;
  place.shown = std::string(argument);
  if (const auto target = library::TargetLibraryName(library::UpperCase(argument))) {
    place.directory = std::filesystem::current_path();
    place.file_name = std::string(*target);
    return place;
  }
  const std::filesystem::path path(argument);
  // A bare name in /home/u becomes "/home/u/." and then, normalised, "/home/u/"; the step below
  // trims it to "/home/u".
  place.directory = std::filesystem::absolute(path.has_parent_path() ? path.parent_path() : ".")
                        .lexically_normal();
  if (place.directory.has_parent_path() && !place.directory.has_filename()) {
    place.directory = place.directory.parent_path();  // no trailing separator
  }
  place.file_name = path.filename().string();
  return place;
}

// A palette named in the options is final: if it fails, no other place is tried. Otherwise the
// library's directory, when there is one, comes before the current directory, and the first that
// holds the file decides, even if that file turns out to be unusable. Every failure is printed
// here.
std::optional<bmp::GamePalette> FindPalette(const Io& io, const Options& options,
                                            const LibraryPlace* library) {
  std::string reason;
  if (options.palette) {
    // A palette file is 1 KB; one of a megabyte is no palette.
    const std::optional<std::vector<std::uint8_t>> bytes =
        ReadInputFile(*options.palette, 1 << 20, reason);
    std::optional<bmp::GamePalette> palette;
    if (bytes) palette = ParsePalette(*bytes, reason);
    if (!palette) io.Error(*options.palette, reason);
    return palette;
  }
  std::vector<std::filesystem::path> places;
  if (library != nullptr) places.push_back(library->directory);
  places.push_back(std::filesystem::current_path());
  for (const std::filesystem::path& directory : places) {
    const std::optional<std::vector<std::uint8_t>> bytes =
        ReadNamedFile(directory, kPaletteFileName, reason);
    // Missing here, so the next place is tried; reason is still empty for it.
    if (!bytes && reason.empty()) continue;
    const std::string shown = (directory / kPaletteFileName).string();
    std::error_code ec;
    const auto status = std::filesystem::status(directory / kPaletteFileName, ec);
    // Replaces the general read error with a plainer one. The lookup above ignores case but this
    // status call may not, so under another spelling the earlier reason stands.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      reason = std::filesystem::is_directory(status)
                   ? "is a directory"
                   : "is not a regular file (a FIFO, a device or a socket)";
    }
    std::optional<bmp::GamePalette> palette;
    if (reason.empty()) palette = ParsePalette(*bytes, reason);
    if (!palette) io.Error(shown, reason);
    return palette;
  }
  io.Error(kPaletteFileName,
           library != nullptr
               ? "not beside the library nor in the current directory (name one with --palette)"
               : "not in the current directory (name one with --palette)");
  return std::nullopt;
}

bool OpenView(const Io& io, OpenedView& opened) {
  const LibraryPlace& place = opened.place;
  if (const std::string why = NotALibraryFile(place); !why.empty()) {
    io.Error(place.shown, why);
    return false;
  }
  const dos::DosError error =
      place.file_name.empty()
          ? dos::DosError::kFileNotFound
          : library::OpenLibraryView(opened.files, place.file_name, opened.view, [&] {
              // Called by the open while it waits, so that a pause is explained to the user.
              io.Error(place.shown, "waiting for another run to finish changing it");
            });
  if (error != dos::DosError::kNone) {
    io.Error(place.shown, dos::DescribeError(error));
    return false;
  }
  return true;
}

bool OpenIndexedView(const Io& io, OpenedView& opened) {
  if (!OpenView(io, opened)) return false;
  // The view may open without an index when the file is too short to hold one; callers that use
  // view.index need this check first.
  if (opened.view.has_index) return true;
  io.Error(opened.place.shown, "not a library: " + std::to_string(opened.view.file_size) +
                                   " bytes, less than its index of " +
                                   std::to_string(library::kIndexSize));
  return false;
}

// Registers itself with the Io, which must outlive it. There is a single bar pointer, so only one
// Progress should be alive per Io.
Progress::Progress(const Io& io, std::string_view what, std::size_t total)
    : io_(io), what_(what), total_(total), start_(Seconds()) {
  io_.bar = this;
}

Progress::~Progress() {
  // Wipe the bar, then unhook it, so that a later Error does not call into a destroyed object.
  Clear();
  io_.bar = nullptr;
}

void Progress::Clear() const {
  // Returns to the start of the row and erases to its end. shown_ stays set, so Redraw can bring
  // the bar back.
  if (shown_) std::fputs("\r\033[K", io_.err);
}

void Progress::Redraw() const {
  if (!shown_) return;
  constexpr std::size_t kWidth = 30;
  // Whole-number division: 50 of 200 gives 50 * 30 / 200 = 7 marks. Step sets shown_ only when
  // total_ is not zero, so the division is defined; done_ must not exceed total_, or the padding
  // width below would wrap.
  const std::size_t filled = done_ * kWidth / total_;
  const std::string bar = "\r" + what_ + " [" + std::string(filled, '#') +
                          std::string(kWidth - filled, ' ') + "] " + std::to_string(done_) + "/" +
                          std::to_string(total_);
  std::fputs(bar.c_str(), io_.err);
  std::fflush(io_.err);
}

void Progress::Step(std::size_t done) {
  if (!io_.err_is_terminal || total_ == 0) return;
  done_ = done;
  const double now = Seconds();
  // Only work that lasts gets a bar, and it is redrawn a few times a second at most.
  if (now - start_ < 0.3 || (shown_ && now - last_ < 0.1 && done < total_)) return;
  last_ = now;
  shown_ = true;
  Redraw();
}

// Distinct names give distinct results, because the percent sign is itself escaped: "A.B" becomes
// "A%2EB" and "%" becomes "%25". A lone "%" can thus stand for the empty name. Slashes and dots
// are escaped too, so the result cannot leave its directory.
std::string SafeFileName(std::string_view name) {
  if (name.empty()) return "%";
  std::string safe;
  for (char c : name) {
    // Unsigned, so that a byte of 0x80 or more prints as two hex digits; the four-byte buffer has
    // room for just those, the percent sign and the terminator.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '_' || byte == '-') {
      safe += c;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      safe += escape;
    }
  }
  return safe;
}

std::optional<std::vector<std::uint8_t>> ReadInputFile(const std::string& path, std::size_t limit,
                                                       std::string& reason) {
  std::vector<std::uint8_t> bytes;
  // Not blocking: a FIFO without a writer would otherwise hold the run at the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = errno == EACCES ? "cannot be read: permission denied (chmod u+r makes it readable)"
                             : std::string(std::strerror(errno));
    return std::nullopt;
  }
  struct stat status {};
  // Asks about the open descriptor, not the path, so the checks apply to the very file that is
  // read.
  bool ok = ::fstat(fd, &status) == 0;
  if (!ok) {
    reason = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    reason = "is a directory";
    ok = false;
  } else if (!S_ISREG(status.st_mode)) {
    reason = "is not a regular file (a FIFO, a device or a socket); copy it to a file first";
    ok = false;
  } else if (static_cast<std::uint64_t>(status.st_size) > limit) {
    // A file of exactly limit bytes is still accepted.
    reason = "is " + std::to_string(status.st_size) + " bytes long, larger than any file read " +
             "here (" + std::to_string(limit) + " bytes)";
    ok = false;
  }
  if (ok) bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = std::string("cannot be read: ") + std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;  // a file that shrank since: what is there is the file
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  // Drops the unread tail if the file shrank after its size was taken; bytes added since then are
  // not read.
  bytes.resize(done);
  return bytes;
}

bool WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::string& reason) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A write may take only part of the data, hence the loop; one that takes nothing without an
    // error is reported as a full disk, so the loop cannot spin.
    if (put <= 0) {
      reason = std::strerror(put < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  // Some file systems report a failed write only at close, so success is not claimed before it.
  if (::close(fd) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace torvex::qarres
