/*
 * Measures a command by way of an intermediate process. RunProcess spawns the launcher with the
 * command's words behind its own; there LaunchAndReport spawns the command, times it and writes
 * one line, which RunProcess reads back once the launcher has ended. The report's format string
 * must match on both sides.
 */
#include "bench/processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace torvex::bench {

ProcessCost RunProcess(const std::filesystem::path& launcher, const std::filesystem::path& report,
                       const Command& command) {
  std::vector<std::string> words{launcher.string(), "--launch", report.string()};
  words.insert(words.end(), command.argv.begin(), command.argv.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must stay unchanged until the spawn.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so a relative stdout_path is resolved inside the
  // command's directory. The launcher opens a relative report there too, while this process looks
  // for it in its own directory.
  posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, command.stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error("cannot start " + command.argv[0] + ": " + std::strerror(error));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed for " + command.argv[0]);
  }
  ProcessCost cost;
  std::FILE* in = std::fopen(report.c_str(), "r");
  bool read = in != nullptr && std::fscanf(in, "%lf %ld %d", &cost.seconds, &cost.peak_memory_kb,
                                           &cost.exit_code) == 3;
  if (in != nullptr) std::fclose(in);
  // Removed even when unreadable, so that a later run cannot take old figures for its own.
  std::remove(report.c_str());
  // This status is the launcher's: a command that exits with 3 leaves 0 here and 3 in exit_code.
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot run " + command.argv[0]);
  }
  return cost;
}

int LaunchAndReport(const char* report, char** argv) {
  auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return 1;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 1;
  }
  auto ended = std::chrono::steady_clock::now();
  // A command ended by a signal gets the shell's form of exit code: signal 9 gives 137.
  int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(report, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%.9f %ld %d\n", std::chrono::duration<double>(ended - started).count(),
               usage.ru_maxrss, exit_code);
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace torvex::bench
