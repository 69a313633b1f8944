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
  // Writes to file descriptor `fd` (standard output by default); reports go to `error_fd`, under
  // the name of the program that writes them.
  explicit Console(std::string_view program, int fd = 1, int error_fd = 2);
  // Collects everything in `capture` instead, and the reports in `errors` (null: they still go
  // to standard error). Nothing captured counts as a terminal. The tests capture torvex's lines.
  explicit Console(std::string* capture, std::string* errors = nullptr,
                   std::string_view program = "torvex")
      : program_(program), capture_(capture), error_capture_(errors) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  void Write(std::string_view text);
  // Writes `text` with whatever is written next, in one write: for the start of a line whose rest
  // follows with no wait and no slow step between. Anything that writes, a report and a flush
  // hand it on first, so it is out before anything after it, as a Write would be.
  void Hold(std::string_view text);
  // Lines on standard output end with LF alone, as Linux programs expect. The line and its end go
  // out in one write.
  void WriteLine(std::string_view text = {});
  // A line that says what has been done, which a stop must not leave unsaid: written even once
  // an interrupt has been asked for (the next operation then stops the run). A write that fails
  // for another reason stops the run as WriteLine's does.
  void WriteLineBeforeStop(std::string_view text);
  // Hands anything still held to the output handle; throws a run-time error when it is refused.
  void Flush();
  // While `flag` is set and nonzero, a write stops the run as interrupted instead (null: never).
  void WatchInterrupt(const volatile std::sig_atomic_t* flag) { interrupt_flag_ = flag; }

  // A picture or file name as it is to be written on standard output. On a terminal the control
  // bytes in it (below 20h, and 7Fh) are shown in caret notation (ESC as ^[, DEL as ^?), so that
  // a name cannot move the cursor, retitle the window or clear the screen; into a pipe or a file
  // it is written exactly as it is.
  std::string Shown(std::string_view name) const { return Escaped(name, terminal_); }
  // One line of our own on standard error, ReportLine's, with NAME escaped as above when standard
  // error is a terminal. What standard output holds so far is handed on first, so that the two
  // appear in order on a terminal that shows both.
  void Report(std::string_view name, std::string_view reason);
  // The line Report writes.
  std::string ReportLine(std::string_view name, std::string_view reason) const {
    return Line(program_, name, reason, error_terminal_);
  }
  std::string_view program() const { return program_; }

  // `text` with its control bytes in caret notation when `escape` is set.
  static std::string Escaped(std::string_view text, bool escape);
  // "PROGRAM: SUBJECT: reason" and its line end, or "PROGRAM: reason" for an empty SUBJECT;
  // SUBJECT escaped when `escape` is set. Every front end's lines of its own on standard error.
  static std::string Line(std::string_view program, std::string_view subject,
                          std::string_view reason, bool escape);

 private:
  std::string program_;
  int fd_ = 1;
  int error_fd_ = 2;
  bool terminal_ = false;
  bool error_terminal_ = false;
  std::string* capture_ = nullptr;
  std::string* error_capture_ = nullptr;
  std::string pending_;
  const volatile std::sig_atomic_t* interrupt_flag_ = nullptr;

  void Put(std::string_view text, std::string_view end);
};

}  // namespace torvex::dos
