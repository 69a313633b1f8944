#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace torvex::dos {

// DOS standard output. Lines are collected and handed to the output handle in blocks; a write
// that the handle refuses stops the run with a disk write error, as the run-time library does.
// Like DOS, it looks for Ctrl-C whenever something is written.
class Console {
 public:
  // Writes to file descriptor `fd` (standard output by default), and reports to `error_fd`.
  explicit Console(int fd = 1, int error_fd = 2) : fd_(fd), error_fd_(error_fd) {}
  // Collects everything in `capture` instead, and the reports in `errors` (null: they are
  // dropped); for tests.
  explicit Console(std::string* capture, std::string* errors = nullptr)
      : capture_(capture), errors_(errors) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  void Write(std::string_view text);
  // Lines on standard output end with LF alone, as Linux programs expect.
  void WriteLine(std::string_view text = {}) {
    Write(text);
    Write("\n");
  }
  // Tells the person what went wrong and what to do, on standard error as "torvex: NAME: reason",
  // beside the program's own lines, which stay as they are. Standard output is handed over
  // first, so that on a terminal the report follows the line it explains. A standard error that
  // cannot be written is no reason to stop the run.
  void Report(std::string_view name, std::string_view reason);
  // Hands what is collected to the output handle; throws a run-time error when it is refused.
  void Flush();
  // While `flag` is set and nonzero, a write stops the run as interrupted instead (null: never).
  void WatchInterrupt(const volatile std::sig_atomic_t* flag) { interrupt_flag_ = flag; }

 private:
  int fd_ = 1;
  int error_fd_ = 2;
  std::string* capture_ = nullptr;
  std::string* errors_ = nullptr;
  std::string pending_;
  const volatile std::sig_atomic_t* interrupt_flag_ = nullptr;
};

}  // namespace torvex::dos
