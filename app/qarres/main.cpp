#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/qarres/qarres.h"
#include "platform/dos/file_services.h"

namespace {

volatile std::sig_atomic_t interrupt_requested = 0;

void OnInterrupt(int) { interrupt_requested = 1; }

void CatchInterrupts() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::signal(SIGHUP, OnInterrupt);
  std::signal(SIGQUIT, OnInterrupt);
}

}  // namespace

int main(int argc, char** argv) {
  // Pictures are allocated and freed one after another on several threads; without this, glibc
  // hands memory back to the system after each one and faults the same pages in again.
  mallopt(M_TRIM_THRESHOLD, 1 << 26);
  mallopt(M_MMAP_THRESHOLD, 1 << 25);
  std::signal(SIGPIPE, SIG_IGN);
  std::string no_directory;
  if (torvex::dos::CurrentDirectory(no_directory).empty()) {
    std::fprintf(stderr, "qarres: %s\n", no_directory.c_str());
    return torvex::qarres::kExitRefused;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  torvex::qarres::Io io;
  io.err_is_terminal = ::isatty(2) == 1;
  io.interrupt = &interrupt_requested;
  io.catch_interrupts = CatchInterrupts;
  const int code = torvex::qarres::RunQarres(arguments, io);
  if (std::fflush(stdout) != 0 && code == 0) return torvex::qarres::kExitRefused;
  return code;
}
