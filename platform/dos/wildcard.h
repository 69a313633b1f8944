#pragma once

#include <string>
#include <string_view>

namespace torvex::dos {

// Whether a directory entry's name matches a DOS wildcard pattern: `?` stands for one character,
// `*` for any run of them, and letters match without regard to case. "*.*" matches every name,
// with or without an extension.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// Whether two names are the same to DOS, letters compared without regard to case.
bool SameDosName(std::string_view a, std::string_view b);

// The name with its letters in upper case: two names are the same to DOS exactly when these are
// equal.
std::string FoldDosName(std::string_view name);

}  // namespace torvex::dos
