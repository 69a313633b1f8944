#include "platform/dos/console.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_error.h"

namespace torvex::dos {
namespace {
constexpr std::size_t kFlushAt = 16 * 1024;
}  // namespace

Console::~Console() {
  try {
    Flush();
  } catch (const Halt&) {
    // Nothing more can be said on an output that refuses to be written.
  }
}

void Console::Write(std::string_view text) {
  if (interrupt_flag_ != nullptr && *interrupt_flag_ != 0) {
    throw Halt::RunTimeError(DosError::kInterrupted);
  }
  if (capture_ != nullptr) {
    capture_->append(text);
    return;
  }
  pending_.append(text);
  if (pending_.size() >= kFlushAt) Flush();
}

void Console::Flush() {
  if (capture_ != nullptr) return;
  std::size_t done = 0;
  while (done < pending_.size()) {
    ssize_t put = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    const bool interrupted = interrupt_flag_ != nullptr && *interrupt_flag_ != 0;
    if (put < 0 && errno == EINTR && !interrupted) continue;
    if (interrupted) {
      // A signal ended a blocked write, or a reader that went away raised SIGPIPE: the run
      // stops as interrupted. What was not written yet stays for the report of the stop.
      pending_.erase(0, done);
      throw Halt::RunTimeError(DosError::kInterrupted);
    }
    pending_.clear();
    throw Halt::RunTimeError(DosError::kDiskWriteError);
  }
  pending_.clear();
}

}  // namespace torvex::dos
