/*
 * Text helpers that derive picture and library names from words and paths, without touching any
 * file.
 */
#include "library/names.h"

#include <array>

#include "library/index.h"

namespace torvex::library {

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Only ASCII letters change; bytes from 80h up stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string PictureNameOf(std::string_view path) {
  std::size_t cut = path.find_last_of("\\:/");
  std::string_view rest = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // The dot is sought after the directory is cut off, so "A.B\SPIDERMAN.X.BMP" gives "SPIDERMA".
  rest = rest.substr(0, rest.find('.'));
  return std::string(rest.substr(0, kNameCapacity));
}

std::optional<std::string_view> TargetLibraryName(std::string_view word) {
  struct TargetWord {
    std::string_view word;
    std::string_view library_name;
  };
  static constexpr std::array kTargets = {
      TargetWord{"/USER", "BMPUSER.RES"},    TargetWord{"/MAIN", "BMPSTD.RES"},
      TargetWord{"/BIGPIC", "BMPBIG.RES"},   TargetWord{"/BIGPIC1", "BMPBIG1.RES"},
      TargetWord{"/BIGPIC2", "BMPBIG2.RES"},
  };
  for (const TargetWord& target : kTargets) {
    // The whole word must match, case included: "/main" finds nothing.
    if (word == target.word) return target.library_name;
  }
  return std::nullopt;
}

}  // namespace torvex::library
