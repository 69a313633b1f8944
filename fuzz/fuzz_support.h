#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/file_services.h"
#include "platform/pc/adapter.h"

namespace torvex::fuzz {

// A scratch directory for the whole fuzzing process, emptied before each input, and the DOS file
// services over it. The services are made once: they keep what they learn of the directory up to
// date from the kernel's change notices, and setting those up and taking them down again for
// every run would cost more than most runs.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  dos::FileServices& files() { return files_; }
  void Reset() const;
  void Write(std::string_view name, const std::uint8_t* data, std::size_t size) const;
  void Write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
    Write(name, bytes.data(), bytes.size());
  }
  // The bytes of a file in the directory, or nothing when there is no such file.
  std::optional<std::vector<std::uint8_t>> Read(std::string_view name) const;

 private:
  std::filesystem::path path_;
  dos::FileServices files_;
};

struct RunResult {
  int exit_code = 0;
  std::string out;
  std::string errors;  // the lines of our own for standard error, kept rather than printed
};

// Runs the program in-process in the scratch directory over `command_line`. The platform has no
// graphics screen, so SHOW and SLIDESHOW stop as on a machine whose mode cannot be set.
RunResult Run(Scratch& scratch, std::string_view command_line);

// The same on a fresh emulated PC with the adapter `kind`, whose key waits return at once and
// show nothing: no PNG file is written and no window opened, so a fuzzing run spends its time in
// the program and leaves nothing on disk.
RunResult RunOnScreen(Scratch& scratch, std::string_view command_line, pc::AdapterKind kind);

// The adapters an input may choose from.
pc::AdapterKind AdapterFromByte(std::uint8_t value);

// The sample game palette and an 8x8 font of varied glyphs, for runs that need them beside the
// file under test.
std::vector<std::uint8_t> FixedPaletteFile();
std::vector<std::uint8_t> FixedFontFile();

// Ends the process with `what` on standard error, for a harness check that fails: libFuzzer
// records the input as a crash.
[[noreturn]] void Fail(std::string_view what);

}  // namespace torvex::fuzz
