/*
 * Turns file paths into picture names, judges whether a name can be stored and typed, remembers
 * which file gave each name, and maps target words to library files. Apart from that memory, the
 * functions keep no state.
 */
#include "library/names.h"

#include <array>

#include "library/index.h"

namespace torvex::library {

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// For "C:\PICS\SUNFLOWERS.BMP" the steps give "SUNFLOWERS.BMP", "SUNFLOWERS" and then "SUNFLOWE".
// Without a "." the whole rest is kept; ".BMP" gives an empty name.
std::string PictureNameOf(std::string_view path) {
  std::size_t cut = path.find_last_of("\\:/");
  std::string_view rest = cut == std::string_view::npos ? path : path.substr(cut + 1);
  rest = rest.substr(0, rest.find('.'));
  return std::string(rest.substr(0, kNameCapacity));
}

std::string PictureNameOfFile(std::string_view path) { return PictureNameOf(UpperCase(path)); }

bool IndexTakesName(std::string_view name) {
  // Must come before Assign, which would cut a long name and let it pass.
  if (name.size() > kNameCapacity) return false;
  PictureName stored;
  stored.Assign(name);
  return NameIsValid(stored);
}

std::string PictureNameRefusal(std::string_view name) {
  if (name.empty()) return "is empty; a picture name has 1 to 8 characters";
  if (name.size() > kNameCapacity) {
    return "is longer than the 8 characters a picture name holds";
  }
  for (const char c : name) {
    // The cast keeps bytes from 80h up out of this test where char is signed, so they get their
    // own reason below.
    if (static_cast<unsigned char>(c) <= 0x20) {
      return "holds a space or a control byte, which no command word can hold";
    }
    if (c == '.' || c == '\\' || c == '/' || c == ':') {
      return std::string("holds \"") + c +
             "\", which ends the name part of a file name, so DEL, EXTRACT and SHOW could not "
             "name the picture";
    }
  }
  // The length has been checked by now, so only a byte from 80h to FEh can fail here.
  if (!IndexTakesName(name)) {
    return "holds a byte from 80h to FEh, which a library index refuses";
  }
  return {};
}

std::string NamesStored::Record(const std::string& name, std::string_view file,
                                std::string_view run) {
  std::string line;
  if (const auto earlier = stored_from_.find(name); earlier != stored_from_.end()) {
    // The stem's length as PictureNameOf reads it: after the last separator, up to the first ".".
    const std::size_t cut = file.find_last_of("\\:/");
    std::string_view stem = cut == std::string_view::npos ? file : file.substr(cut + 1);
    stem = stem.substr(0, stem.find('.'));
    line = "makes the picture name " + name;
    if (stem.size() > kNameCapacity) line += " (its name cut to 8 characters)";
    line += ", as " + earlier->second + " did earlier in this " + std::string(run) +
            ", and has replaced that picture";
  }
  // Replaced only after the line is built, so a third file of the same name is told of the second,
  // not the first.
  stored_from_[name] = std::string(file);
  return line;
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
    // Whole words are compared, so "/BIGPIC1" is not taken for "/BIGPIC". The view returned points
    // at static text and stays valid.
    if (word == target.word) return target.library_name;
  }
  return std::nullopt;
}

}  // namespace torvex::library
