// Shell patterns over whole member names: "*" any run of characters ("/"
// included), "?" one character, "[abc]", "[a-z]", "[!abc]" or "[^abc]" one
// character of (or not of) a set, and "\" taking the next character
// literally. Matching is on bytes and case-sensitive.
#ifndef VEMTO_ZIPPATTERN_H
#define VEMTO_ZIPPATTERN_H

#include <string>

namespace vemto::zip {

// False for an unclosed "[" or a trailing "\".
bool IsValidPattern(const std::string& pattern);
bool MatchesPattern(const std::string& pattern, const std::string& name);

}  // namespace vemto::zip

#endif
