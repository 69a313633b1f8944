#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/qarres/qarres.h"
#include "runtime/stop.h"

namespace torvex::qarres {

int ProgramMain(int argc, char** argv, int (*serve)(const Io&, const Options&)) {
  // Pictures are allocated and freed one after another on several threads; without this, glibc
  // hands memory back to the system after each one and faults the same pages in again.
  mallopt(M_TRIM_THRESHOLD, 1 << 26);
  mallopt(M_MMAP_THRESHOLD, 1 << 25);
  // A reader that went away makes the next write fail, which the commands see; a command that
  // changes a library takes it as a stop signal, as torvex does.
  std::signal(SIGPIPE, SIG_IGN);
  if (runtime::WorkingDirectory(kProgramName).empty()) return kExitRefused;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  Io io;
  io.err_is_terminal = ::isatty(2) == 1;
  io.interrupt = runtime::StopFlag();
  io.catch_interrupts = runtime::CatchStopSignals;
  const int code = RunQarres(arguments, io, serve);
  if (std::fflush(stdout) != 0 && code == 0) return kExitRefused;
  return code;
}

}  // namespace torvex::qarres
