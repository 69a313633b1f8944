#include "platform/dos/console.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_error.h"

namespace torvex::dos {

Console::~Console() {
  try {
    Flush();
  } catch (const Halt&) {
    // Nothing more can be said on an output that refuses to be written.
  }
}

void Console::Write(std::string_view text) { Put(text, {}); }

void Console::WriteLine(std::string_view text) { Put(text, "\n"); }

void Console::Put(std::string_view text, std::string_view end) {
  if (interrupt_flag_ != nullptr && *interrupt_flag_ != 0) {
    throw Halt::RunTimeError(DosError::kInterrupted);
  }
  if (capture_ != nullptr) {
    capture_->append(text);
    capture_->append(end);
    return;
  }
  pending_.append(text);
  pending_.append(end);
  Flush();
}

void Console::Flush() {
  if (capture_ != nullptr) return;
  std::size_t done = 0;
  while (done < pending_.size()) {
    ssize_t put = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      pending_.clear();
      throw Halt::RunTimeError(DosError::kDiskWriteError);
    }
    done += static_cast<std::size_t>(put);
  }
  pending_.clear();
}

}  // namespace torvex::dos
