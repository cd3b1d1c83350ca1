// Character classes of ASCII, whatever the locale. The host takes its
// LC_CTYPE from the environment (for the libraries that print text), and
// there <cctype> answers by the locale's character set: in a Latin-1 locale
// "é" is a letter and "É" lowers to "é". Protocol tokens, header names,
// method names and the names the code makes itself are ASCII: they are
// tested with these.
#ifndef VEMTO_ASCIICHARS_H
#define VEMTO_ASCIICHARS_H

namespace vemto {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiAlpha(char c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char ToAsciiLower(char c) { return IsAsciiUpper(c) ? char(c - 'A' + 'a') : c; }
constexpr char ToAsciiUpper(char c) { return IsAsciiLower(c) ? char(c - 'a' + 'A') : c; }

}  // namespace vemto

#endif
