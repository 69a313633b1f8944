#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace torvex::dos {

// DOS standard output. Each write is handed to the output handle at once, as DOS does, so that a
// line printed before a long step or a stop is out before it (and before anything printed on
// standard error after it); a write that the handle refuses stops the run with a disk write error,
// as the run-time library does. Like DOS, it looks for Ctrl-C whenever something is written.
class Console {
 public:
  // Writes to file descriptor `fd` (standard output by default).
  explicit Console(int fd = 1) : fd_(fd) {}
  // Collects everything in `capture` instead; for tests.
  explicit Console(std::string* capture) : capture_(capture) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  void Write(std::string_view text);
  // Lines on standard output end with LF alone, as Linux programs expect. The line and its end go
  // out in one write.
  void WriteLine(std::string_view text = {});
  // Hands anything still held to the output handle; throws a run-time error when it is refused.
  void Flush();
  // While `flag` is set and nonzero, a write stops the run as interrupted instead (null: never).
  void WatchInterrupt(const volatile std::sig_atomic_t* flag) { interrupt_flag_ = flag; }

 private:
  int fd_ = 1;
  std::string* capture_ = nullptr;
  std::string pending_;
  const volatile std::sig_atomic_t* interrupt_flag_ = nullptr;

  void Put(std::string_view text, std::string_view end);
};

}  // namespace torvex::dos
