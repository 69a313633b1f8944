#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dos/file_services.h"
#include "tests/support/library_files.h"
#include "tests/support/temp_dir.h"

// Runs of the whole program, in-process or as the built binary.
namespace torvex::test {

struct RunResult {
  int exit_code = 0;
  std::string out;
  std::uint64_t operations = 0;  // file operations the run made (in-process runs only)
};

// Runs the program in-process in `dir` over the words of `command_line`. `prepare` may set up the
// file services first (to inject a fault).
RunResult RunTorvex(const TempDir& dir, std::string_view command_line,
                    const std::function<void(dos::FileServices&)>& prepare = {});

// Runs the built program as a process in `dir`, with the arguments as given to a shell.
RunResult RunTorvexBinary(const TempDir& dir, std::string_view shell_arguments,
                          std::string_view environment = {});

// The two ways a table of cases runs the program: in-process (fast, and fault injection can reach
// it) and as the built binary (what a user runs). A case that matters both ways is written once
// and run both ways.
enum class RunWay { kInProcess, kBuiltProgram };
inline constexpr RunWay kBothWays[] = {RunWay::kInProcess, RunWay::kBuiltProgram};
// `command_line` holds plain words only (no characters a shell would take).
RunResult RunTorvexAs(RunWay way, const TempDir& dir, std::string_view command_line);
const char* WayName(RunWay way);

// The banner and empty line every run starts with, as the program prints them.
std::string BannerText();
// The help text, line by line as the program prints it, oddities included.
std::string HelpText();

}  // namespace torvex::test
