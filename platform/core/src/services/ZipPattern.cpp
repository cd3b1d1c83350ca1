/*
 * Checks and matches shell patterns byte by byte. MatchesPattern walks pattern and name together,
 * leaves each set to MatchSet, and on a mismatch goes back to the last "*". It reports no syntax
 * errors, so callers run IsValidPattern first.
 */
#include "services/ZipPattern.h"

#include <cstddef>

namespace vemto::zip {
namespace {

// Matches the set starting after "[" at pattern[at]; sets `next` past "]".
bool MatchSet(const std::string& pattern, size_t at, char c, size_t* next) {
  bool negate = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  if (negate) ++at;
  bool found = false;
  // Lets a "]" in first place count as a member of the set: "[]a]" matches "]" or "a".
  bool first = true;
  while (at < pattern.size() && (pattern[at] != ']' || first)) {
    first = false;
    char low = pattern[at];
    if (low == '\\' && at + 1 < pattern.size()) low = pattern[++at];
    char high = low;
    // In "[a-c]" this takes "a" to "c" as a range and leaves `at` on the "c". A "-" right before
    // "]" stands for itself, so "[a-]" matches "a" or "-".
    if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
      high = pattern[at + 2];
      if (high == '\\' && at + 3 < pattern.size()) high = pattern[++at + 2];
      at += 2;
    }
    // Compared unsigned, because bytes above 0x7F would sort below ASCII where char is signed.
    if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(low) &&
        static_cast<unsigned char>(c) <= static_cast<unsigned char>(high))
      found = true;
    ++at;
  }
  *next = at + 1;  // past "]"
  return found != negate;
}

}  // namespace

bool IsValidPattern(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (++i == pattern.size()) return false;
    } else if (pattern[i] == '[') {
      size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // "]" first is literal
      while (j < pattern.size() && pattern[j] != ']') {
        // An escaped "]" does not close the set.
        if (pattern[j] == '\\') ++j;
        ++j;
      }
      if (j >= pattern.size()) return false;
      i = j;
    }
  }
  return true;
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  // Iterative with one backtrack point for the last "*": linear in practice
  // and no recursion for hostile patterns.
  size_t p = 0, n = 0;
  size_t starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      char token = pattern[p];
      if (token == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      if (token == '?') {
        ++p;
        ++n;
        continue;
      }
      if (token == '[') {
        size_t next;
        if (MatchSet(pattern, p + 1, name[n], &next)) {
          p = next;
          ++n;
          continue;
        }
      } else {
        if (token == '\\' && p + 1 < pattern.size()) token = pattern[++p];
        if (token == name[n]) {
          ++p;
          ++n;
          continue;
        }
      }
    }
    // The last "*" takes one more byte and matching resumes after it. With "*ab" on "aab", "b"
    // fails against the second "a", so the star takes the first "a" and "ab" matches the rest.
    if (starP == std::string::npos) return false;
    p = starP;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so anything left but stars would still need a byte.
  return p == pattern.size();
}

}  // namespace vemto::zip
