#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvex::fuzz {

// A scratch directory for the whole fuzzing process, emptied before each input.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::filesystem::path& path() const { return path_; }
  void Reset() const;
  void Write(std::string_view name, const std::uint8_t* data, std::size_t size) const;

 private:
  std::filesystem::path path_;
};

// Runs the program in-process in `dir` over `command_line`, output discarded; returns the exit
// code.
int Run(const std::filesystem::path& dir, std::string_view command_line);

}  // namespace torvex::fuzz
