#include "files/ContentDisposition.h"

#include <string>
#include <string_view>

#include "files/HeaderText.h"
#include "parser/TokenChars.h"

namespace vemto::httpengine {

namespace {

// The characters an ext-value keeps as they are (attr-char): those of a
// token but the three the encoding itself gives a meaning.
bool IsAttrChar(unsigned char c) { return IsTokenChar(c) && c != '%' && c != '\'' && c != '*'; }

}  // namespace

nsCString AttachmentDisposition(const nsACString& name) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string_view text(name.BeginReading(), name.Length());
  std::string plain(text);
  for (char& c : plain) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '_';
  }
  nsCString value("attachment; filename=");
  AppendQuotedString(value, plain);
  value.AppendLiteral("; filename*=UTF-8''");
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
