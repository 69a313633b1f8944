/*
 * Gives a test a scratch directory under the system's temporary path and does file work inside it
 * by name. The constructor creates the directory and keeps it in path_, which the other methods
 * build on, and the destructor removes it. A failed write fails the test, while a file that cannot
 * be opened reads as empty bytes.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace torvex::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device seed;
  for (;;) {
    fs::path candidate = fs::temp_directory_path() / ("torvex-test-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(seed()));
    // create_directory returns false when the name is taken, which leads to another random number;
    // other errors throw and so end the loop.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  // The error_code overload of remove_all keeps a failed removal from throwing out of the
  // destructor.
  std::error_code ec;
  // Read-only files and folders made by a test must not stop the clean-up.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, const Bytes& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE leaves just this function, so the calling test runs on after a failed write.
  ASSERT_TRUE(out.good()) << name;
}

void TempDir::WriteText(std::string_view name, std::string_view text) const {
  Write(name, Bytes(text.begin(), text.end()));
}

Bytes TempDir::Read(std::string_view name) const {
  std::error_code ec;
  if (!fs::is_regular_file(path_ / name, ec)) return {};
  // Opening at the end makes tellg give the file's size.
  std::ifstream in(path_ / name, std::ios::binary | std::ios::ate);
  if (!in) return {};
  // In one block: libraries of tens of megabytes are read by some tests.
  Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read trims the result to the bytes that arrived.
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

}  // namespace torvex::test
