#include "common/SettingText.h"

#include <string_view>

namespace vemto::devicesettings {

namespace {

std::string_view View(const nsACString& aText) {
  return std::string_view(aText.BeginReading(), aText.Length());
}

}  // namespace

bool IsHostText(const nsACString& aText) {
  if (aText.Length() > kMaxHostBytes) return false;
  for (const char c : View(aText)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f) return false;  // space and every control character
    switch (byte) {
      case ';':
      case '/':
      case '#':
      case '"':
      case '\'':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool IsLineText(const nsACString& aText, size_t aMaxBytes) {
  return aText.Length() <= aMaxBytes &&
         View(aText).find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsPasswordText(const nsACString& aPassword) {
  return IsLineText(aPassword, kMaxPasswordBytes);
}

bool HasNul(const nsACString& aText) { return View(aText).find('\0') != std::string_view::npos; }

}  // namespace vemto::devicesettings
