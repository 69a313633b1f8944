#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/display/screen.h"
#include "platform/pc/machine.h"
#include "video/video_system.h"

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
  console.WatchInterrupt(&interrupt_requested);
  // The emulated PC whose screen SHOW and SLIDESHOW draw on, shown in a window or written as PNG
  // files at every key wait.
  std::unique_ptr<torvex::pc::Machine> machine = torvex::pc::MachineFromEnvironment();
  torvex::video::VideoSystem video(*machine, &files);
  torvex::display::Screen screen(*machine, console, files.current_dir());
  screen.WatchInterrupt(&interrupt_requested);
  torvex::app::Platform platform{files, console, &video, &screen};
  return torvex::app::RunProgram(words, platform);
}
