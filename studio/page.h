#pragma once

#include <span>
#include <string_view>

// The studio's page: the files of studio/page/, built into the program.
namespace torvex::studio {

struct PageFile {
  std::string_view path;  // below studio/page/, with "/" between folders: "index.html"
  std::string_view bytes;
};

// Every file of the page, sorted by path.
std::span<const PageFile> PageFiles();

// The file at `path`, or nothing.
const PageFile* FindPageFile(std::string_view path);

// The Content-Type a file is served with, by its extension.
std::string_view ContentTypeOf(std::string_view path);

}  // namespace torvex::studio
