/*
 * Runs the program for tests and collects its exit code and output in a RunResult. RunTorvex calls
 * RunProgram inside the test process with file services and a console made for that run,
 * RunTorvexBinary starts the built binary through a shell, and RunTorvexAs picks between them so
 * that one case can cover both.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/program.h"

namespace torvex::test {

RunResult RunTorvex(const TempDir& dir, std::string_view command_line,
                    const std::function<void(dos::FileServices&)>& prepare) {
  dos::FileServices files(dir.path(), dir.path());
  // The syncs cost the suite minutes and are still counted and failed as operations; the crash
  // test turns them back on where it needs to see them.
  files.SetDurable(false);
  // Called after SetDurable so that the test's own settings win, such as turning the syncs back
  // on.
  if (prepare) prepare(files);
  RunResult result;
  dos::Console console(&result.out);
  app::Platform platform{files, console};
  std::vector<std::string> words = app::SplitCommandTail(command_line);
  result.exit_code = app::RunProgram(words, platform);
  result.operations = files.operations_done();
  return result;
}

RunResult RunTorvexBinary(const TempDir& dir, std::string_view shell_arguments,
                          std::string_view environment) {
  const char* binary = std::getenv("TORVEX_BIN");
  RunResult result;
  // The result returned here still has exit_code 0, so the recorded failure is what marks the test
  // as failed.
  if (binary == nullptr) {
    ADD_FAILURE() << "TORVEX_BIN is not set";
    return result;
  }
  // The environment text lands directly before the binary, where a shell takes NAME=value words as
  // settings for that one command. The null device as input keeps the program from waiting on a
  // terminal.
  std::string command = "cd '" + dir.path().string() + "' && " + std::string(environment) + " '" +
                        binary + "' " + std::string(shell_arguments) + " </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start " << command;
    return result;
  }
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  int status = ::pclose(pipe);
  // -1 stands for a shell that did not exit normally, such as one ended by a signal.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult RunTorvexAs(RunWay way, const TempDir& dir, std::string_view command_line) {
  if (way == RunWay::kInProcess) return RunTorvex(dir, command_line);
  return RunTorvexBinary(dir, std::string(command_line) + " 2>/dev/null");
}

const char* WayName(RunWay way) {
  return way == RunWay::kInProcess ? "in-process" : "the built program";
}

std::string BannerText() { return std::string(app::BannerLine()) + "\n\n"; }

}  // namespace torvex::test
