#pragma once

// The built program run as a user runs it, with standard output and standard error apart, and the
// files of a directory taken whole for a comparison byte for byte.

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace torvex::test {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the built program (TORVEX_BIN) in `dir` with exactly these arguments and the environment
// of the test with `environment` ("NAME=VALUE" each) set on top and DISPLAY and WAYLAND_DISPLAY
// taken away; standard input is /dev/null.
ProgramRun RunProgramIn(const TempDir& dir, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment = {});

// Every file under `dir`, by its path relative to `dir` ("PICS/A.BMP"), with its bytes; a
// directory is an entry whose name ends in "/" and has no bytes.
std::map<std::string, Bytes> FilesUnder(const TempDir& dir);

}  // namespace torvex::test
