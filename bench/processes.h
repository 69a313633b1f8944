#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torvex::bench {

// What one finished child process cost.
struct ProcessCost {
  double seconds = 0;         // wall time from spawn to reaping
  long peak_memory_kb = 0;    // the child's maximum resident set, from wait4's rusage
  int exit_code = -1;
};

// One program to run: its argument vector (argv[0] is looked up in PATH), the directory it runs
// in and where its standard output goes (standard error is discarded).
struct Command {
  std::vector<std::string> argv;
  std::filesystem::path directory;
  std::filesystem::path stdout_path = "/dev/null";
};

// Spawns the command and waits for it. Throws std::runtime_error when it cannot be started.
ProcessCost RunProcess(const Command& command);

// The median of a series; the series must not be empty.
double Median(std::vector<double> values);

}  // namespace torvex::bench
