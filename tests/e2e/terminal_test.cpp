// Names reach a terminal escaped and a pipe exactly: the built program on a pseudo-terminal and
// on a pipe, with a picture file whose name holds terminal control sequences.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::TempDir;

// The program's standard output (and error) when both are a terminal, raw so that the line
// discipline adds no CR of its own.
std::string RunOnATerminal(const TempDir& dir, const std::vector<std::string>& arguments) {
  const char* binary = std::getenv("TORVEX_BIN");
  if (binary == nullptr) {
    ADD_FAILURE() << "TORVEX_BIN is not set";
    return {};
  }
  struct termios raw {};
  ::cfmakeraw(&raw);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(binary, argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  std::string out;
  char buffer[4096];
  ssize_t got = 0;
  // The reading side reports EIO once the program has closed the terminal.
  while ((got = ::read(master, buffer, sizeof buffer)) > 0) out.append(buffer, got);
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return out;
}

TEST(TerminalTest, ControlBytesInNamesAreEscapedOnATerminalAndExactIntoAPipe) {
  const std::string hostile = "\x1b]0;X\a";  // would retitle the terminal's window
  std::vector<test::Rgb> colors;
  for (int i = 0; i < 256; ++i) colors.push_back({static_cast<std::uint8_t>(i), 0, 0});
  const test::IndexedImage image{4, 1, {0, 1, 1, 0}, {colors[0], colors[1]}};
  auto prepare = [&](const TempDir& dir) {
    dir.Write("QARVGA.PAL", test::PaletteFile(colors));
    dir.Write(hostile + ".bmp", test::WriteBmp(image, test::BmpKind::kIndexed8));
  };
  TempDir on_terminal;
  prepare(on_terminal);
  const std::string shown = RunOnATerminal(on_terminal, {"ADD", "*.BMP", "LIST"});
  EXPECT_NE(shown.find("Adding ^[]0;X^G (Compressed Length = "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n  1  ^[]0;X^G    24600"), std::string::npos) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\x1b'), 0) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\a'), 0) << shown;

  TempDir on_pipe;
  prepare(on_pipe);
  const test::RunResult piped = test::RunTorvexBinary(on_pipe, "ADD '*.BMP' LIST");
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_NE(piped.out.find("Adding " + hostile + " (Compressed Length = "), std::string::npos);
  EXPECT_NE(piped.out.find("\n  1  " + hostile + "      24600"), std::string::npos);
}

}  // namespace
}  // namespace torvex
