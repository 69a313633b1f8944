#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace torvex::dos {

// The error codes of the DOS file services and of the run-time library, as a DOS program sees
// them. A failed operation carries one of these; the run-time error report names it and the
// program exits with it.
enum class DosError : std::uint16_t {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidAccessCode = 12,
  kNoMoreFiles = 18,
  kSeekError = 25,
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kFileNotOpen = 103,
  kOutOfMemory = 203,
  kInterrupted = 255,
};

// What the code means, in a few words of our own ("file not found").
std::string_view DescribeError(DosError error);

// The one way a run ends early. An orderly stop has printed its own message and exits with 0; a
// run-time error carries the code of the failed operation, which the entry reports and returns as
// the exit code. Only the entry point catches it.
class Halt : public std::exception {
 public:
  static Halt Orderly() { return Halt(DosError::kNone); }
  static Halt RunTimeError(DosError error) { return Halt(error); }

  // The same stop, naming the file whose operation failed and what that means for the person
  // (what the run needed it for, where it looked), for the standard-error line of the report.
  Halt About(std::string file, std::string meaning) const {
    Halt named = *this;
    named.file_ = std::move(file);
    named.meaning_ = std::move(meaning);
    return named;
  }

  DosError error() const { return error_; }
  // Empty unless a caller named the file.
  const std::string& file() const { return file_; }
  const std::string& meaning() const { return meaning_; }
  bool is_run_time_error() const { return error_ != DosError::kNone; }
  int exit_code() const { return static_cast<int>(error_); }
  const char* what() const noexcept override { return "program halted"; }

 private:
  explicit Halt(DosError error) : error_(error) {}
  DosError error_;
  std::string file_;
  std::string meaning_;
};

// Turns a failed operation into a run-time error, as the run-time library does for every I/O
// call that the program does not check itself.
inline void CheckIo(DosError error) {
  if (error != DosError::kNone) throw Halt::RunTimeError(error);
}

}  // namespace torvex::dos
