#include "library/names.h"

#include "library/index.h"

namespace torvex::library {

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string PictureNameOf(std::string_view path) {
  std::size_t cut = path.find_last_of("\\:/");
  std::string_view rest = cut == std::string_view::npos ? path : path.substr(cut + 1);
  rest = rest.substr(0, rest.find('.'));
  return std::string(rest.substr(0, kNameCapacity));
}

}  // namespace torvex::library
