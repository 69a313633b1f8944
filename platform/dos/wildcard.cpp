/*
 * Compares and matches DOS file names without regard to ASCII letter case. All three functions
 * share one per-character fold, so they agree on which letters are equal; bytes outside a to z
 * pass unchanged.
 */
#include "platform/dos/wildcard.h"

#include <cstddef>

namespace torvex::dos {
namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

std::string FoldDosName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = Fold(c);
  return folded;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Without this the dot would be literal, and README would not match.
  if (pattern == "*.*") return true;
  // Iterative glob with one backtrack point for the last `*` seen.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching resumes after it: "*AB" on "AAB" fails
      // at the second A, retries from there and matches.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace torvex::dos
