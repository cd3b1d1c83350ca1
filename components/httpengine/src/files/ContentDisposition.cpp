#include "files/ContentDisposition.h"

#include <string_view>

namespace vemto::httpengine {

namespace {

// The characters an ext-value keeps as they are (attr-char).
bool IsAttrChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

nsCString AttachmentDisposition(const nsACString& name) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string_view text(name.BeginReading(), name.Length());
  nsCString value("attachment; filename=\"");
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      value.Append('_');
      continue;
    }
    if (c == '"' || c == '\\') value.Append('\\');
    value.Append(c);
  }
  value.AppendLiteral("\"; filename*=UTF-8''");
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsAttrChar(byte)) {
      value.Append(c);
    } else {
      value.Append('%');
      value.Append(kHex[byte >> 4]);
      value.Append(kHex[byte & 0xf]);
    }
  }
  return value;
}

}  // namespace vemto::httpengine
