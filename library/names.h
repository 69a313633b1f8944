#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace torvex::library {

// Every command-line word is upper-cased before use: "a" to "z" become capitals, every other
// byte (those above 7Fh included) stays as it is.
std::string UpperCase(std::string_view text);

// The picture name of a DOS path: the text after the last "\" or ":" (and, on Linux, "/"), up to
// the first "." of what is left, cut to its first eight characters.
std::string PictureNameOf(std::string_view path);

// The picture name a file is stored under: that of its path, upper-cased.
std::string PictureNameOfFile(std::string_view path);

// Whether an index takes `name`: at most eight bytes, none from 80h to FEh. A library whose index
// holds another name does not load, so no picture is stored under one.
bool IndexTakesName(std::string_view name);

// Why `name` (upper-cased) is not a name ADD could give a picture, in words for the person; empty
// when it is one. ADD's names are what PictureNameOfFile makes of a file name: one to eight bytes
// of a command word (none a space or a control byte), without the ".", "\", "/" and ":" that end
// a name there (so that DEL, EXTRACT and SHOW can name the picture), and none from 80h to FEh.
std::string PictureNameRefusal(std::string_view name);

// The picture names the files of one run were stored under. Names are cut to eight characters, so
// two files can make the same name, and the second then replaces the first.
class NamesStored {
 public:
  // Records that `file` has been stored under `name` by `run` (ADD, or an import): the line that
  // says what became of the earlier file when one made the same name, else empty.
  std::string Record(const std::string& name, std::string_view file, std::string_view run);

 private:
  std::map<std::string, std::string> stored_from_;
};

// The library file that a target word (upper-cased, "/USER" to "/BIGPIC2") chooses, if it is one.
std::optional<std::string_view> TargetLibraryName(std::string_view word);

}  // namespace torvex::library
