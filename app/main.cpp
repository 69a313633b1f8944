#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "platform/display/screen.h"
#include "platform/pc/machine.h"
#include "runtime/stop.h"
#include "video/video_system.h"

int main(int argc, char** argv) {
  // Pictures are allocated and freed one after another; without this, glibc hands the top of the
  // heap back to the system after each one and faults the same pages in again for the next.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);

  // The words are those of a DOS command tail, so the arguments are joined and split again.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  std::vector<std::string> words = torvex::app::SplitCommandTail(tail);

  torvex::runtime::CatchStopSignals();
  const volatile std::sig_atomic_t* interrupt_requested = torvex::runtime::StopFlag();

  const std::filesystem::path directory =
      torvex::runtime::WorkingDirectory(torvex::app::kProgramName);
  if (directory.empty()) return static_cast<int>(torvex::dos::DosError::kPathNotFound);
  torvex::dos::FileServices files(directory);
  files.WatchInterrupt(interrupt_requested);
  // TORVEX_SYNC=0 leaves out the syncs that carry a change through a power cut; a stopped or
  // killed run still loses nothing.
  const char* sync_setting = std::getenv("TORVEX_SYNC");
  if (sync_setting != nullptr && std::string_view(sync_setting) == "0") files.SetDurable(false);
  torvex::dos::Console console(torvex::app::kProgramName);
  console.WatchInterrupt(interrupt_requested);
  // The emulated PC whose screen SHOW and SLIDESHOW draw on, shown in a window or written as PNG
  // files at every key wait. It is built at the first of those commands: clearing its video
  // memory is work a run of library commands has no use for.
  std::unique_ptr<torvex::pc::Machine> machine;
  // An adapter name the machine does not know is still reported when the run starts.
  const char* adapter_name = std::getenv("TORVEX_PC_ADAPTER");
  if (adapter_name != nullptr && *adapter_name != '\0' &&
      !torvex::pc::ParseAdapterKind(adapter_name)) {
    machine = torvex::pc::MachineFromEnvironment();
  }
  std::optional<torvex::video::VideoSystem> video;
  std::optional<torvex::display::Screen> screen;
  torvex::app::RunServices platform{files, console};
  std::error_code no_path;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", no_path);
  if (!no_path) {
    platform.installed_fonts =
        (program.parent_path() / TORVEX_FONTS_FROM_PROGRAM).lexically_normal();
  }
  platform.start_display = [&](torvex::app::RunServices& started) {
    if (!machine) machine = torvex::pc::MachineFromEnvironment();
    video.emplace(*machine, &files);
    screen.emplace(*machine, console, files.current_dir());
    screen->WatchInterrupt(interrupt_requested);
    started.video = &*video;
    started.keyboard = &*screen;
  };
  const int code = torvex::app::RunProgram(words, platform);
  files.LetGoOfListingsInBackground();
  return code;
}
