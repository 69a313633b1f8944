/*
 * Forks and executes the binary named by TORVEX_BIN with no shell between, so each argument
 * reaches it unsplit and unquoted. The parent waits for the child to end and only then reads the
 * two stream files back. A separate directory walk builds a sorted map, so two trees can be
 * compared with one equality test.
 */
#include "tests/e2e/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace torvex::test {

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ProgramRun RunProgramIn(const TempDir& dir, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment) {
  ProgramRun run;
  const char* binary = std::getenv("TORVEX_BIN");
  if (binary == nullptr) {
    ADD_FAILURE() << "TORVEX_BIN is not set";
    return run;
  }
  // The two streams go to files outside the directory, so they are not among its files.
  const TempDir streams;
  const std::string out_path = (streams / "out").string();
  const std::string err_path = (streams / "err").string();
  std::vector<std::string> words{binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of `words`, which must not change before execv; the
  // closing null ends the list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // putenv takes a mutable string and keeps the pointer instead of copying, hence this copy.
  std::vector<std::string> settings = environment;

  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 126 means this setup failed, 127 that execv did. _exit leaves the stdio buffers
    // inherited from the test unflushed.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(dir.path().c_str()) != 0) {
      ::_exit(126);
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (std::string& setting : settings) ::putenv(setting.data());
    ::execv(binary, argv.data());
    ::_exit(127);
  }
  if (child < 0) {
    ADD_FAILURE() << "cannot start " << binary;
    return run;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code and gives -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadWhole(out_path);
  run.err = ReadWhole(err_path);
  return run;
}

std::map<std::string, Bytes> FilesUnder(const TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = std::filesystem::relative(entry.path(), dir.path()).generic_string();
    if (entry.is_directory()) {
      files[name + "/"] = {};
    } else {
      const std::string bytes = ReadWhole(entry.path());
      files[name] = Bytes(bytes.begin(), bytes.end());
    }
  }
  return files;
}

}  // namespace torvex::test
