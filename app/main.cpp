#include <csignal>
#include <string>
#include <vector>

#include "app/program.h"

namespace {

volatile std::sig_atomic_t interrupt_requested = 0;

void OnInterrupt(int) { interrupt_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
  // The words are those of a DOS command tail, so the arguments are joined and split again.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  std::vector<std::string> words = torvex::app::SplitCommandTail(tail);

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::signal(SIGPIPE, SIG_IGN);

  torvex::dos::FileServices files;
  files.WatchInterrupt(&interrupt_requested);
  torvex::dos::Console console;
  torvex::app::Platform platform{files, console};
  return torvex::app::RunProgram(words, platform);
}
