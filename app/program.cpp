#include "app/program.h"

#include <new>
#include <optional>
#include <string>

#include "app/interpreter.h"

namespace torvex::app {

std::vector<std::string> SplitCommandTail(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  for (char c : tail) {
    if (static_cast<unsigned char>(c) > 0x20) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace {

// The report's line on standard output, and on standard error the file it concerns when the
// failed operation's caller named it.
void ReportRunTimeError(dos::Console& console, const dos::Halt& halt) {
  const std::string description(dos::DescribeError(halt.error()));
  console.WriteLine("Run-time error " + std::to_string(halt.exit_code()) + ": " + description +
                    ".");
  if (halt.file().empty()) return;
  console.Report(halt.file(),
                 halt.meaning().empty() ? description : description + "; " + halt.meaning());
}

}  // namespace

int RunProgram(std::span<const std::string> arguments, Platform& platform) {
  Interpreter interpreter(arguments, platform);
  std::optional<dos::Halt> stop;
  try {
    try {
      platform.console.WriteLine(BannerLine());
      platform.console.WriteLine();
      if (arguments.empty()) {
        interpreter.PrintHelp();
      } else {
        interpreter.CommandLoop();
        library::CloseLibrary(interpreter.library);
      }
      platform.console.Flush();
      return 0;
    } catch (const std::bad_alloc&) {
      throw dos::Halt::RunTimeError(dos::DosError::kOutOfMemory);
    }
  } catch (const dos::Halt& halt) {
    // Every stop ends here: the open library keeps every picture it holds, and a run-time error
    // is reported with its code, which is also the exit code. An interrupt has been taken, so it
    // must not cut the write-back short.
    platform.files.WatchInterrupt(nullptr);
    platform.console.WatchInterrupt(nullptr);
    library::WriteBackAfterStop(interpreter.library);
    stop = halt;
  }
  try {
    if (stop->is_run_time_error()) ReportRunTimeError(platform.console, *stop);
    platform.console.Flush();
  } catch (const dos::Halt&) {
    // Standard output itself has failed; the exit code still tells.
  }
  return stop->exit_code();
}

}  // namespace torvex::app
