#include "app/program.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/interpreter.h"
#include "runtime/stop.h"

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

// After a seek or read error on the open library itself, the first slot whose picture lies outside
// the file, if one does: the library is damaged there, and qarres check names every such slot.
void ReportDamage(const library::LibraryState& library) {
  if (library.current_name.empty()) return;
  std::filesystem::path path;
  bool exists = false;
  if (library.files.PathOf(library.current_name, path, exists) != dos::DosError::kNone || !exists) {
    return;
  }
  std::error_code unknown;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path, unknown));
  if (unknown) return;
  for (int slot = 1; slot <= library::kLastSlot; ++slot) {
    const library::IndexEntry& entry = library.index[static_cast<std::size_t>(slot)];
    if (entry.Clen == 0 || (entry.Start >= 0 && entry.Start + std::int64_t{entry.Clen} <= size)) {
      continue;
    }
    library.console.Report(library.current_name,
                           "is damaged: slot " + std::to_string(slot) + " (" +
                               std::string(entry.Name.view()) + ") puts its picture at bytes " +
                               std::to_string(entry.Start) + " to " +
                               std::to_string(entry.Start + std::int64_t{entry.Clen}) +
                               ", but the file has " + std::to_string(size) + "; \"qarres check " +
                               library.current_name + "\" names every damaged slot");
    return;
  }
}

}  // namespace

int RunProgram(std::span<const std::string> arguments, RunServices& platform) {
  Interpreter interpreter(arguments, platform);
  // Every stop ends here: the open library keeps every picture it holds, and a run-time error is
  // reported with its code, which is also the exit code.
  const std::optional<dos::Halt> stop = runtime::RunToStop(interpreter.library, [&] {
    platform.console.WriteLine(BannerLine());
    platform.console.WriteLine();
    if (arguments.empty()) {
      interpreter.PrintHelp();
    } else {
      interpreter.CommandLoop();
      library::CloseLibrary(interpreter.library);
    }
    platform.console.Flush();
  });
  if (!stop) return 0;
  try {
    if (stop->is_run_time_error()) {
      ReportRunTimeError(platform.console, *stop);
      const dos::DosError error = stop->error();
      if (stop->file().empty() &&
          (error == dos::DosError::kSeekError || error == dos::DosError::kDiskReadError)) {
        ReportDamage(interpreter.library);
      }
    }
    platform.console.Flush();
  } catch (const dos::Halt&) {
    // Standard output itself has failed; the exit code still tells.
  }
  return stop->exit_code();
}

}  // namespace torvex::app
