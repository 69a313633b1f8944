#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "app/program.h"
#include "platform/keyboard.h"
#include "platform/pc/machine.h"
#include "sample_palette.h"  // made in the build directory
#include "video/video_system.h"

namespace torvex::fuzz {
namespace fs = std::filesystem;

namespace {

// Removes `path` once this process has ended, however it ends (a finding, a timeout, a signal,
// kill -9): a helper process waits for the end of a pipe that only this process writes to, and
// the kernel closes that when the process goes.
void RemoveWhenGone(const fs::path& path) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t helper = ::fork();
  if (helper < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  if (helper == 0) {
    // A Ctrl-C at the terminal reaches the whole process group; the helper outlives it.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    ::close(ends[1]);
    char byte = 0;
    while (::read(ends[0], &byte, 1) != 0) {
      if (errno != EINTR) break;
    }
    std::error_code ec;
    fs::remove_all(path, ec);
    ::_exit(0);
  }
  ::close(ends[0]);  // the writing end stays open for as long as this process lives
}

// In TORVEX_FUZZ_SCRATCH when set (fuzz/run sets it, and removes it at its end), else in memory.
fs::path MakeScratchDirectory() {
  const char* root = std::getenv("TORVEX_FUZZ_SCRATCH");
  fs::path base = root != nullptr && *root != '\0' ? fs::path(root)
                  : fs::exists("/dev/shm")         ? fs::path("/dev/shm")
                                                   : fs::temp_directory_path();
  fs::path path = base / ("torvex-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(path);
  RemoveWhenGone(path);
  return path;
}

}  // namespace

// path_ is declared before files_, so the directory exists by the time the file services are set
// up over it.
Scratch::Scratch() : path_(MakeScratchDirectory()), files_(path_, path_) {}

Scratch::~Scratch() {
  std::error_code ec;
  // The error_code form reports a filesystem error without throwing, which in a destructor would
  // end the process.
  fs::remove_all(path_, ec);
}

void Scratch::Reset() const {
  std::error_code ec;
  // Only the contents go; the directory itself must stay, since files_ was made over it once.
  for (const auto& entry : fs::directory_iterator(path_, ec)) fs::remove_all(entry.path(), ec);
}

void Scratch::Write(std::string_view name, const std::uint8_t* data, std::size_t size) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::optional<std::vector<std::uint8_t>> Scratch::Read(std::string_view name) const {
  // Opening at the end makes tellg give the file size. An empty file yields an empty vector, not
  // nullopt.
  std::ifstream in(path_ / name, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::nullopt;
  return bytes;
}

namespace {

// The key waits of a fuzzing run: a key is there at once and nothing is shown. What is drawn
// stays in the emulated video memory, which is all the display would read.
class NoOutputScreen : public Keyboard {
 public:
  void WaitKey() override {}
};

RunResult RunOn(dos::FileServices& files, std::string_view command_line, video::VideoSystem* video,
                Keyboard* keyboard) {
  RunResult result;
  {
    dos::Console console(&result.out, &result.errors);
    app::RunServices platform{files, console, video, keyboard};
    std::vector<std::string> words = app::SplitCommandTail(command_line);
    result.exit_code = app::RunProgram(words, platform);
  }
  return result;
}

}  // namespace

RunResult Run(Scratch& scratch, std::string_view command_line) {
  return RunOn(scratch.files(), command_line, nullptr, nullptr);
}

RunResult RunOnScreen(Scratch& scratch, std::string_view command_line, pc::AdapterKind kind) {
  std::unique_ptr<pc::Machine> machine = pc::MakeMachine(kind);
  video::VideoSystem video(*machine, &scratch.files());
  NoOutputScreen screen;
  return RunOn(scratch.files(), command_line, &video, &screen);
}

pc::AdapterKind AdapterFromByte(std::uint8_t value) {
  constexpr std::array kKinds = {
      pc::AdapterKind::kVesaS3,      pc::AdapterKind::kVesa,         pc::AdapterKind::kAti,
      pc::AdapterKind::kTrident,     pc::AdapterKind::kTrident2,     pc::AdapterKind::kWd,
      pc::AdapterKind::kEt4000,      pc::AdapterKind::kOak87,        pc::AdapterKind::kOak,
      pc::AdapterKind::kCirrus54_4k, pc::AdapterKind::kCirrus54_16k, pc::AdapterKind::kCirrus64,
      pc::AdapterKind::kVga,
  };
  // The remainder makes every byte valid: with 13 kinds, 13 gives kVesaS3 again and 255 gives
  // kOak.
  return kKinds[value % kKinds.size()];
}

std::vector<std::uint8_t> FixedPaletteFile() {
  return {std::begin(kSamplePalette), std::end(kSamplePalette)};
}

std::vector<std::uint8_t> FixedFontFile() {
  std::vector<std::uint8_t> file(256 * 8);
  // The i / 8 term is the glyph number. Without it the bytes would repeat every 256, making glyph
  // 32 equal to glyph 0; with it glyph 32 starts with 32 instead of 0.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 37 + i / 8);
  return file;
}

void Fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace torvex::fuzz
