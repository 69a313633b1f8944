#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torvex::bench {

// What one finished child process cost.
struct ProcessCost {
  double seconds = 0;       // wall time from spawn to reaping
  long peak_memory_kb = 0;  // the child's maximum resident set, from wait4's rusage
  int exit_code = -1;
};

// One program to run: its argument vector (argv[0] is looked up in PATH), the directory it runs
// in and where its standard output goes (standard error is discarded).
struct Command {
  std::vector<std::string> argv;
  std::filesystem::path directory;
  std::filesystem::path stdout_path = "/dev/null";
};

// Runs the command and waits for it. Throws std::runtime_error when it cannot be started.
//
// The command is started through `launcher` (this benchmark's own binary, see LaunchAndReport):
// a process that execs keeps the peak memory of the address space it replaced, so a child spawned
// straight from the benchmark would report the benchmark's own size. The launcher, freshly started,
// spawns the command, times it and writes its rusage to `report`; its own few megabytes are the
// floor of every peak-memory figure.
ProcessCost RunProcess(const std::filesystem::path& launcher, const std::filesystem::path& report,
                       const Command& command);

// The launcher's side: runs argv (already in its directory, standard output in place), waits for
// it and writes "seconds peak_kb exit_code" to the file `report`. Returns the launcher's exit code.
int LaunchAndReport(const char* report, char** argv);

}  // namespace torvex::bench
