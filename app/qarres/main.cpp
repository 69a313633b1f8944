#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/qarres/qarres.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  torvex::qarres::Io io;
  io.err_is_terminal = ::isatty(2) == 1;
  const int code = torvex::qarres::RunQarres(arguments, io);
  if (std::fflush(stdout) != 0 && code == 0) return torvex::qarres::kExitRefused;
  return code;
}
