#include "app/program.h"

#include <new>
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

void ReportRunTimeError(dos::Console& console, dos::DosError error) {
  console.WriteLine("Run-time error " + std::to_string(static_cast<int>(error)) + ": " +
                    std::string(dos::DescribeError(error)) + ".");
}

}  // namespace

int RunProgram(std::span<const std::string> arguments, Platform& platform) {
  Interpreter interpreter(arguments, platform);
  dos::DosError stop = dos::DosError::kNone;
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
    stop = halt.error();
  }
  try {
    if (stop != dos::DosError::kNone) ReportRunTimeError(platform.console, stop);
    platform.console.Flush();
  } catch (const dos::Halt&) {
    // Standard output itself has failed; the exit code still tells.
  }
  return static_cast<int>(stop);
}

}  // namespace torvex::app
