/*
 * Splits a header value such as "text/html; charset=utf-8" into its leading value and a list of
 * name and value pairs. One position moves through the text from semicolon to semicolon, and
 * quoted values are read by a helper that moves the same position on. Parsing is all or nothing:
 * one malformed parameter discards the whole result. Names are lowered while parsing, and lookup
 * relies on that by comparing them exactly.
 */
#include "vemto/HeaderParameters.h"

#include "vemto/AsciiChars.h"

namespace vemto::net {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = vemto::ToAsciiLower(c);
  return out;
}

// A quoted string from `pos` (at the opening quote); `pos` ends after the
// closing quote. False when it is not closed.
bool ReadQuoted(std::string_view text, size_t& pos, std::string& out) {
  for (++pos; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    // A backslash makes the next character literal, so the text "a\"b" in quotes yields a"b. A
    // backslash that is the last character has nothing to escape; it is kept, and the string then
    // counts as unclosed.
    if (c == '\\' && pos + 1 < text.size()) c = text[++pos];
    out.push_back(c);
  }
  return false;
}

}  // namespace

std::optional<HeaderValue> ParseHeaderParameters(std::string_view text) {
  HeaderValue result;
  size_t pos = text.find(';');
  // Without a semicolon pos is npos, so substr takes the whole text and the loop below is skipped.
  // The first value may come out empty; callers must check for that.
  result.first = std::string(Trimmed(text.substr(0, pos)));
  while (pos != std::string_view::npos && pos < text.size()) {
    ++pos;  // the ";"
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos == text.size()) break;  // a trailing ";" adds nothing
    const size_t equals = text.find('=', pos);
    const size_t semicolon = text.find(';', pos);
    // The "=" must come before the next ";". In "a; b; c=1" the search from b finds the "=" of c,
    // beyond the semicolon, and the text is rejected.
    if (equals == std::string_view::npos || equals > semicolon) return std::nullopt;
    HeaderParameter parameter;
    parameter.name = Lowered(Trimmed(text.substr(pos, equals - pos)));
    if (parameter.name.empty()) return std::nullopt;
    pos = equals + 1;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '"') {
      if (!ReadQuoted(text, pos, parameter.value)) return std::nullopt;
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
      // After the closing quote only blanks may precede the next ";" or the end, so "x"y is an
      // error.
      if (pos < text.size() && text[pos] != ';') return std::nullopt;
    } else {
      const size_t end = text.find(';', pos);
      parameter.value = std::string(Trimmed(text.substr(pos, end - pos)));
      // An unquoted value must not be empty, while a quoted "" is accepted above.
      if (parameter.value.empty()) return std::nullopt;
      // npos here, when no semicolon follows, is what ends the loop.
      pos = end;
    }
    result.parameters.push_back(std::move(parameter));
  }
  return result;
}

// The name must be given in lower case. With duplicates the first one wins. The pointer refers
// into `value` and is valid only while that object lives unchanged.
const std::string* FindParameter(const HeaderValue& value, std::string_view name) {
  for (const HeaderParameter& parameter : value.parameters)
    if (parameter.name == name) return &parameter.value;
  return nullptr;
}

}  // namespace vemto::net
