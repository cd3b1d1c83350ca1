// The parameters of a header value such as Content-Type or
// Content-Disposition: `form-data; name="a;b"; filename=x.bin`. Values may be
// tokens or quoted strings (with backslash escapes), so that a ";" or a
// parameter name inside quotes is never taken for the value's structure.
#ifndef VEMTO_HEADERPARAMETERS_H
#define VEMTO_HEADERPARAMETERS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemto::net {

struct HeaderParameter {
  std::string name;  // lower case: parameter names are case-insensitive
  std::string value;
};

struct HeaderValue {
  std::string first;  // the value before the first ";", blanks trimmed
  std::vector<HeaderParameter> parameters;
};

// Nothing when the text does not parse: a parameter without "=" or value,
// an unterminated quoted string, or text after a quoted string.
std::optional<HeaderValue> ParseHeaderParameters(std::string_view text);

// The first parameter of that (lower-case) name; null when there is none.
const std::string* FindParameter(const HeaderValue& value, std::string_view name);

}  // namespace vemto::net

#endif
