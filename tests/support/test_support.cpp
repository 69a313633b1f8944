/*
 * Gives tests two ways to run the whole program on a scratch directory: as a function call with
 * its own file services and console, or as a separate process started through a shell. Both fill
 * the same RunResult, so one table of cases can go through RunTorvexAs in either way. The expected
 * banner and help text are kept here as literals, independent of the program's own strings.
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
  // Runs after SetDurable(false), so a test's `prepare` has the last word and can turn the syncs
  // on again.
  if (prepare) prepare(files);
  RunResult result;
  // The console is given the address of `result.out`, so `result` has to be declared before it.
  dos::Console console(&result.out);
  app::RunServices platform{files, console};
  std::vector<std::string> words = app::SplitCommandTail(command_line);
  result.exit_code = app::RunProgram(words, platform);
  result.operations = files.operations_done();
  return result;
}

RunResult RunTorvexBinary(const TempDir& dir, std::string_view shell_arguments,
                          std::string_view environment) {
  const char* binary = std::getenv("TORVEX_BIN");
  RunResult result;
  if (binary == nullptr) {
    // ADD_FAILURE is used because the ASSERT macros need a function returning void. The caller
    // gets a default result with exit code 0, but the test is already marked as failed.
    ADD_FAILURE() << "TORVEX_BIN is not set";
    return result;
  }
  // `environment` stands in front of the binary, where the shell takes words like NAME=1 as
  // variables for that one command. Input comes from /dev/null, so a program waiting for a key
  // sees the end of input instead of blocking the suite.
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
  // A process ended by a signal has no exit code; -1 keeps it apart from the codes 0 to 255.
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

std::string BannerText() { return "TORVEX - picture library tool for QAR\n\n"; }

std::string HelpText() {
  return "TORVEX is used to list, add, and extract BMP images from QAR's BMP*.RES\n"
         "files.\n"
         "\n"
         "Syntax: TORVEX /<target> COMMAND [FILENAME]\n"
         "\n"
         "  Target may be one of the following:\n"
         "     /USER  - operate on BMPUSER.RES (default)\n"
         "     /MAIN  - operate on BMPMAIN.RES (map tiles, inventory, misc)\n"
         "   /BIGPIC  - operate on BMPBIG.RES  (monsters, towns, etc)\n"
         "\n"
         "Graphics switches: /640, /1024, /NOACCEL, /NOVESA\n"
         "  (see docs for info)\n"
         "\n"
         "Valid commands:\n"
         "\n"
         "  LIST               - Lists all files contained in EGA library.\n"
         "  ADD FILENAME.EXT   - Adds \"filename.ext\" to EGA library.\n"
         "  DEL FILENAME       - removes \"filename\" (no ext!) from library.\n"
         "  SHOW FILENAME      - displays filename in VGA 800x600.\n"
         "  SLIDESHOW          - displays all pics in VGA 800x600\n"
         "\n"
         "  Examples:\n"
         "    TORVEX /USER ADD SPIDER.BMP  -  Adds SPIDER.DAT to BMPUSER.RES.\n";
}

}  // namespace torvex::test
