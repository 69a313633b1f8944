#pragma once

#include <string>
#include <string_view>

#include "library/index.h"

namespace torvex::qarres {

// `text` as a JSON string, quotes included. Valid UTF-8 passes as it is; a byte that is not part
// of a valid sequence becomes U+FFFD, so the document stays valid whatever a file name holds.
std::string JsonString(std::string_view text);

// The bytes as lower-case hex digits, two a byte.
std::string HexBytes(std::string_view bytes);

// One picture of `qarres ls --json`: {"slot", "name", "name_hex", "width", ..., "whole"}.
std::string PictureJson(int slot, const library::IndexEntry& entry, bool whole);

}  // namespace torvex::qarres
