/*
 * Turns a DOS or run-time error code into a short English phrase by a plain switch over string
 * literals, with no state and no allocation.
 */
#include "platform/dos/dos_error.h"

namespace torvex::dos {

// The views point at string literals, so they stay valid for the whole run and callers may keep
// them.
std::string_view DescribeError(DosError error) {
  switch (error) {
    case DosError::kNone: return "no error";
    case DosError::kFileNotFound: return "file not found";
    case DosError::kPathNotFound: return "path not found";
    case DosError::kTooManyOpenFiles: return "too many open files";
    case DosError::kAccessDenied: return "access denied";
    case DosError::kInvalidHandle: return "invalid file handle";
    case DosError::kInsufficientMemory: return "not enough memory";
    case DosError::kInvalidAccessCode: return "invalid file access code";
    case DosError::kNoMoreFiles: return "no more files";
    case DosError::kSeekError: return "seek error";
    case DosError::kDiskReadError: return "disk read error";
    case DosError::kDiskWriteError: return "disk write error";
    case DosError::kFileNotOpen: return "file not open";
    // Code 203, worded apart from code 8 ("not enough memory") so that a report tells the two
    // apart.
    case DosError::kOutOfMemory: return "out of memory";
    case DosError::kInterrupted: return "interrupted by the user";
  }
  // Reached only by a value that has no enumerator, such as 1 cast to DosError. With no default
  // label above, compilers can warn when a new enumerator lacks its case.
  return "unknown error";
}

}  // namespace torvex::dos
