#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "app/program.h"
#include "codec/rle.h"

namespace torvex::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device seed;
  for (;;) {
    fs::path candidate = fs::temp_directory_path() /
                         ("torvex-test-" + std::to_string(::getpid()) + "-" +
                          std::to_string(seed()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and folders made by a test must not stop the clean-up.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, const Bytes& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

void TempDir::WriteText(std::string_view name, std::string_view text) const {
  Write(name, Bytes(text.begin(), text.end()));
}

Bytes TempDir::Read(std::string_view name) const {
  std::error_code ec;
  if (!fs::is_regular_file(path_ / name, ec)) return {};
  std::ifstream in(path_ / name, std::ios::binary | std::ios::ate);
  if (!in) return {};
  // In one block: libraries of tens of megabytes are read by some tests.
  Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

bool TempDir::Exists(std::string_view name) const { return fs::exists(path_ / name); }

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

RunResult RunTorvex(const TempDir& dir, std::string_view command_line,
                    const std::function<void(dos::FileServices&)>& prepare) {
  dos::FileServices files(dir.path(), dir.path());
  // The syncs cost the suite minutes and are still counted and failed as operations; the crash
  // test turns them back on where it needs to see them.
  files.SetDurable(false);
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
  if (binary == nullptr) {
    ADD_FAILURE() << "TORVEX_BIN is not set";
    return result;
  }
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
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string BannerText() { return std::string(app::BannerLine()) + "\n\n"; }

Bytes LibraryBytes(const std::vector<StoredPicture>& pictures) {
  library::LibraryIndex index{};
  Bytes data;
  std::int32_t start = static_cast<std::int32_t>(library::kIndexSize);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const StoredPicture& picture = pictures[i];
    library::IndexEntry& entry = index[i + 1];
    entry.Name.Assign(picture.name);
    entry.Start = start;
    entry.Clen = static_cast<std::uint16_t>(picture.stored.size());
    entry.Rlen = picture.rlen;
    entry.Chk = picture.chk;
    entry.Compressed = picture.compressed;
    entry.Width = picture.width;
    entry.Height = picture.height;
    data.insert(data.end(), picture.stored.begin(), picture.stored.end());
    start += static_cast<std::int32_t>(picture.stored.size());
  }
  Bytes file(library::kIndexSize);
  library::EncodeIndex(index, std::span<std::uint8_t, library::kIndexSize>(file.data(),
                                                                           library::kIndexSize));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

library::LibraryIndex IndexOf(const Bytes& file) {
  library::LibraryIndex index{};
  if (file.size() >= library::kIndexSize) {
    library::DecodeIndex(
        std::span<const std::uint8_t, library::kIndexSize>(file.data(), library::kIndexSize),
        index);
  }
  return index;
}

std::map<std::string, Bytes> StoredPictures(const Bytes& file) {
  std::map<std::string, Bytes> pictures;
  const library::LibraryIndex index = IndexOf(file);
  if (file.size() < library::kIndexSize) return pictures;
  for (int slot = 1; slot <= library::kLastSlot; ++slot) {
    const library::IndexEntry& entry = index[slot];
    if (entry.Name.empty() || entry.Clen == 0 || entry.Start < 0) continue;
    const auto start = static_cast<std::size_t>(entry.Start);
    if (start + entry.Clen > file.size()) continue;
    pictures.emplace(std::string(entry.Name.view()),
                     Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                           file.begin() + static_cast<std::ptrdiff_t>(start + entry.Clen)));
  }
  return pictures;
}

Bytes Packed(const Bytes& data) {
  Bytes out(codec::PackedBound(data.size()));
  out.resize(codec::PackRle(data, out));
  return out;
}

}  // namespace torvex::test
