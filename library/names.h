#pragma once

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

// The library file that a target word (upper-cased, "/USER" to "/BIGPIC2") chooses, if it is one.
std::optional<std::string_view> TargetLibraryName(std::string_view word);

}  // namespace torvex::library
