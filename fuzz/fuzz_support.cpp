#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <fstream>
#include <vector>

#include "app/program.h"

namespace torvex::fuzz {
namespace fs = std::filesystem;

Scratch::Scratch() {
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  path_ = base / ("torvex-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(path_);
}

Scratch::~Scratch() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void Scratch::Reset() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path_, ec)) fs::remove_all(entry.path(), ec);
}

void Scratch::Write(std::string_view name, const std::uint8_t* data, std::size_t size) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

int Run(const fs::path& dir, std::string_view command_line) {
  dos::FileServices files(dir, dir);
  std::string out;
  dos::Console console(&out);
  app::Platform platform{files, console};
  std::vector<std::string> words = app::SplitCommandTail(command_line);
  return app::RunProgram(words, platform);
}

}  // namespace torvex::fuzz
