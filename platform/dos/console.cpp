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
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      pending_.clear();
      throw Halt::RunTimeError(DosError::kDiskWriteError);
    }
    done += static_cast<std::size_t>(put);
  }
  pending_.clear();
}

void Console::Report(std::string_view name, std::string_view reason) {
  std::string line = "torvex: ";
  line.append(name).append(": ").append(reason).append("\n");
  if (capture_ != nullptr) {
    if (errors_ != nullptr) errors_->append(line);
    return;
  }
  Flush();
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = ::write(error_fd_, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace torvex::dos
