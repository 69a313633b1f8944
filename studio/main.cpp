#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/qarres/qarres.h"
#include "runtime/stop.h"

// qarres-serve: the studio's server, a program of its own so that only `qarres serve`, which
// hands its arguments over to it unchanged, loads the HTTP library.
int main(int argc, char** argv) {
  // As in qarres: pictures are made and dropped one after another on many threads.
  mallopt(M_TRIM_THRESHOLD, 1 << 26);
  mallopt(M_MMAP_THRESHOLD, 1 << 25);
  std::signal(SIGPIPE, SIG_IGN);
  if (torvex::runtime::WorkingDirectory(torvex::qarres::kProgramName).empty()) {
    return torvex::qarres::kExitRefused;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  torvex::qarres::Io io;
  io.err_is_terminal = ::isatty(2) == 1;
  io.interrupt = torvex::runtime::StopFlag();
  io.catch_interrupts = torvex::runtime::CatchStopSignals;
  const int code = torvex::qarres::RunQarres(arguments, io, torvex::qarres::RunServe);
  if (std::fflush(stdout) != 0 && code == 0) return torvex::qarres::kExitRefused;
  return code;
}
