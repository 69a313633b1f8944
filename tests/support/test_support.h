#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "library/index.h"
#include "platform/dos/file_services.h"

namespace torvex::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  void Write(std::string_view name, const Bytes& bytes) const;
  void WriteText(std::string_view name, std::string_view text) const;
  Bytes Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  // The names in the directory, sorted.
  std::vector<std::string> List() const;

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exit_code = 0;
  std::string out;
  std::uint64_t operations = 0;  // file operations the run made (in-process runs only)
};

// Runs the program in-process in `dir` over the words of `command_line`. `prepare` may set up the
// file services first (to inject a fault).
RunResult RunTorvex(const TempDir& dir, std::string_view command_line,
                    const std::function<void(dos::FileServices&)>& prepare = {});

// Runs the built program as a process in `dir`, with the arguments as given to a shell.
RunResult RunTorvexBinary(const TempDir& dir, std::string_view shell_arguments,
                          std::string_view environment = {});

// The banner and empty line every run starts with.
std::string BannerText();

// One picture to put in a library made by LibraryBytes.
struct StoredPicture {
  std::string name;
  Bytes stored;  // the bytes of the data area
  std::uint16_t rlen = 0;
  std::uint16_t chk = 0;
  std::uint8_t compressed = 1;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// The bytes of a library file with the pictures in slots 1 to n, stored back to back.
Bytes LibraryBytes(const std::vector<StoredPicture>& pictures);
// The index of library file bytes.
library::LibraryIndex IndexOf(const Bytes& file);
// Name -> stored bytes of every slot of a library file that has a name and a Clen whose bytes
// lie inside the file (the first slot of a name counts). Slots naming bytes the file does not
// hold are left out, so a picture is "in" a file only when its bytes can be read back.
std::map<std::string, Bytes> StoredPictures(const Bytes& file);

// `data` as PackRle packs it.
Bytes Packed(const Bytes& data);

}  // namespace torvex::test
