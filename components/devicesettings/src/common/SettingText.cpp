/*
 * Decides whether a text may be stored, without changing it or logging anything. The checks share
 * a borrowed view of the text's bytes and compare ASCII ranges directly, so the locale plays no
 * part. Each answers only true or false, and the caller picks the error.
 */
#include "common/SettingText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "nsReadableUtils.h"
#include "vemto/AsciiChars.h"

namespace vemto::devicesettings {

namespace {

// The view borrows the text's buffer and must not outlive it.
std::string_view View(const nsACString& aText) {
  return std::string_view(aText.BeginReading(), aText.Length());
}

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Letters and digits of ASCII only, whatever the locale.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsHostName(const nsACString& aText) {
  const std::string_view text = View(aText);
  if (text.empty() || text.size() > kMaxHostBytes) return false;
  // An address literal: parsed as such, never as a name.
  const std::string literal(
      text.starts_with('[') && text.ends_with(']') ? text.substr(1, text.size() - 2) : text);
  // Sized for the 16 bytes of an IPv6 address; the IPv4 parse below needs only 4 of them.
  unsigned char address[sizeof(in6_addr)];
  if (inet_pton(AF_INET6, literal.c_str(), address) == 1) return true;
  if (text.front() == '[') return false;
  if (inet_pton(AF_INET, literal.c_str(), address) == 1) return true;
  // Counts the characters of the current label. In "a-.b" the dot finds '-' before it and the name
  // is refused; in "a..b" the second dot finds a count of 0.
  size_t label = 0;
  char previous = '.';
  for (const char c : text) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      if (!IsAsciiAlnum(c) && c != '-') return false;
      if (c == '-' && label == 0) return false;
      if (++label > 63) return false;
    }
    previous = c;
  }
  // No dot follows the last label, so it is checked here; this also refuses a trailing dot, as in
  // "host.".
  return label > 0 && previous != '-';
}

bool IsSsid(const nsACString& aText) {
  if (aText.IsEmpty() || aText.Length() > kMaxSsidBytes || !IsUTF8(aText)) return false;
  for (const char c : View(aText)) {
    // Unsigned, so that the bytes of multi-byte UTF-8 characters are not taken for control
    // characters.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == 0x7f) return false;
  }
  return true;
}

bool IsWirelessKey(const nsACString& aText) {
  const std::string_view text = View(aText);
  if (text.empty()) return true;
  // Length 64 is settled first: it can only be hexadecimal digits, as a passphrase ends at 63.
  if (text.size() == 64)
    return std::all_of(text.begin(), text.end(), [](char c) {
      const char lower = vemto::ToAsciiLower(c);
      return vemto::IsAsciiDigit(c) || (lower >= 'a' && lower <= 'f');
    });
  if (text.size() < 8 || text.size() > 63) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return Byte(c) >= ' ' && Byte(c) < 0x7f; });
}

bool IsApn(const nsACString& aText) {
  const std::string_view text = View(aText);
  return text.size() <= kMaxApnBytes && std::all_of(text.begin(), text.end(), [](char c) {
           return IsAsciiAlnum(c) || c == '-' || c == '.';
         });
}

bool IsLineText(const nsACString& aText, size_t aMaxBytes) {
  // The explicit length 3 keeps the NUL in the set; without it the set would end after "\n".
  return aText.Length() <= aMaxBytes && IsUTF8(aText) &&
         View(aText).find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsPasswordText(const nsACString& aPassword) {
  return IsLineText(aPassword, kMaxPasswordBytes);
}

bool HasNul(const nsACString& aText) { return View(aText).find('\0') != std::string_view::npos; }

}  // namespace vemto::devicesettings
