#include "platform/dos/console.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_error.h"

namespace torvex::dos {
namespace {
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Writes all of `text`, retrying after a signal that did not ask for a stop. False when the
// handle refuses it or a stop was asked for.
bool WriteAll(int fd, std::string_view text, const volatile std::sig_atomic_t* interrupt_flag) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR && (interrupt_flag == nullptr || *interrupt_flag == 0)) {
      continue;
    }
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

Console::Console(std::string_view program, int fd, int error_fd)
    : program_(program),
      fd_(fd),
      error_fd_(error_fd),
      terminal_(::isatty(fd) == 1),
      error_terminal_(::isatty(error_fd) == 1) {}

Console::~Console() {
  try {
    Flush();
  } catch (const Halt&) {
    // Nothing more can be said on an output that refuses to be written.
  }
}

void Console::Write(std::string_view text) { Put(text, {}); }

void Console::WriteLine(std::string_view text) { Put(text, "\n"); }

void Console::Hold(std::string_view text) {
  if (interrupt_flag_ != nullptr && *interrupt_flag_ != 0) {
    throw Halt::RunTimeError(DosError::kInterrupted);
  }
  if (capture_ != nullptr) {
    capture_->append(text);
    return;
  }
  pending_.append(text);
}

void Console::WriteLineBeforeStop(std::string_view text) {
  if (capture_ != nullptr) {
    capture_->append(text);
    capture_->append("\n");
    return;
  }
  pending_.append(text);
  pending_.append("\n");
  try {
    Flush();
  } catch (const Halt&) {
    // Interrupted, what was not written stays for the report of the stop.
    if (interrupt_flag_ == nullptr || *interrupt_flag_ == 0) throw;
  }
}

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

void Console::Report(std::string_view name, std::string_view reason) {
  const std::string line = ReportLine(name, reason);
  if (error_capture_ != nullptr) {
    error_capture_->append(line);
    return;
  }
  Flush();
  // Standard error may be closed or full; the report is a courtesy and never stops the run.
  (void)WriteAll(error_fd_, line, interrupt_flag_);
}

std::string Console::Line(std::string_view program, std::string_view subject,
                          std::string_view reason, bool escape) {
  std::string line(program);
  line += ": ";
  if (!subject.empty()) {
    line += Escaped(subject, escape);
    line += ": ";
  }
  line += reason;
  line += '\n';
  return line;
}

std::string Console::Escaped(std::string_view text, bool escape) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (escape && IsControl(byte)) {
      shown += '^';
      shown += byte == 0x7F ? '?' : static_cast<char>(byte + 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace torvex::dos
