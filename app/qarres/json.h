#pragma once

#include <string>
#include <string_view>

namespace torvex::qarres {

// `text` as a JSON string, quotes included. Valid UTF-8 passes as it is; a byte that is not part
// of a valid sequence becomes U+FFFD, so the document stays valid whatever a file name holds.
std::string JsonString(std::string_view text);

}  // namespace torvex::qarres
