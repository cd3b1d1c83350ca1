/*
 * Percent-encodes and decodes text for URLs. A table built at compile time says for each ASCII
 * byte where it may stand unencoded; EscapeForMask consults its mask half and EscapeURLParts its
 * URL part half, and both write the other bytes as "%" and two uppercase hex digits. Unescape
 * works without the table, reversing valid escapes and copying a stray "%" as it is. The NS_
 * functions at the end wrap these three for the platform's strings, building the result apart
 * before they assign it.
 */
#include "net/Escape.h"

#include <array>

#include "net/StringView.h"
#include "nsEscape.h"

namespace vemto::net {

namespace {

// Per byte: the URL parts (EscapeURLFlags bits) and the NS_Escape masks in
// which it may appear unencoded. Built from RFC 3986's character classes.
struct CharacterTable {
  // Indexed by the byte itself, so users must rule out values of 128 and above before a lookup.
  std::array<uint32_t, 128> urlParts{};
  std::array<uint32_t, 128> escapeMasks{};
};

constexpr bool IsAlphaNumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr CharacterTable BuildTable() {
  CharacterTable table;
  constexpr std::string_view kUnreservedMarks = "-._~";
  constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";
  constexpr uint32_t kPathLike =
      esc_Directory | esc_FileBaseName | esc_FileExtension | esc_Param | esc_Query | esc_Ref;
  constexpr uint32_t kEveryPartButScheme = esc_Username | esc_Password | esc_Host | kPathLike;
  for (int i = 0; i < 128; ++i) {
    const char c = char(i);
    uint32_t parts = 0;
    const bool unreserved = IsAlphaNumeric(c) || kUnreservedMarks.find(c) != std::string_view::npos;
    if (unreserved || kSubDelimiters.find(c) != std::string_view::npos)
      parts |= kEveryPartButScheme;
    // Schemes get a rule of their own because they allow fewer marks: "_" and "~" are unreserved,
    // yet may not appear in one.
    if (IsAlphaNumeric(c) || c == '+' || c == '-' || c == '.') parts |= esc_Scheme;
    // The user name is left out, since a bare ":" there would be read as the start of the
    // password.
    if (c == ':') parts |= esc_Password | esc_Host | kPathLike;
    if (c == '@') parts |= kPathLike;
    // Brackets enclose an IPv6 address in a host.
    if (c == '[' || c == ']') parts |= esc_Host;
    // A "/" inside a file name would change the path's shape.
    if (c == '/') parts |= esc_Directory | esc_Param | esc_Query | esc_Ref;
    // In the path parts a bare "?" would begin the query.
    if (c == '?') parts |= esc_Query | esc_Ref;
    table.urlParts[i] = parts;

    uint32_t masks = 0;
    const bool xalpha =
        IsAlphaNumeric(c) || std::string_view("*-.@_").find(c) != std::string_view::npos;
    if (xalpha) masks |= url_XAlphas | url_XPAlphas;
    if (c == '+' || c == '/') masks |= url_XPAlphas;
    // ":" is encoded: a path escaped here is often resolved as a relative
    // reference, where "c:x" would read as the scheme "c".
    if (unreserved || kSubDelimiters.find(c) != std::string_view::npos || c == '@' || c == '/')
      masks |= url_Path;
    table.escapeMasks[i] = masks;
  }
  return table;
}

constexpr CharacterTable kTable = BuildTable();
constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both digits must lie inside the text: "%4" fails the length test and "%4G" the digit test.
bool StartsValidEscape(std::string_view text, size_t i) {
  return i + 2 < text.size() && text[i] == '%' && HexValue(text[i + 1]) >= 0 &&
         HexValue(text[i + 2]) >= 0;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The byte is unsigned so that the shift gives an index from 0 to 15; 0x2f becomes "%2F".
void AppendEncoded(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0f];
}

}  // namespace

// The mask must be exactly one of the four; other values give nullopt. "%" is in none of the
// table's masks, so text that is already escaped is escaped again: under url_Path "%20" becomes
// "%2520".
std::optional<std::string> EscapeForMask(std::string_view text, uint32_t mask) {
  if (mask != url_All && mask != url_XAlphas && mask != url_XPAlphas && mask != url_Path)
    return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 128 && (kTable.escapeMasks[c] & mask)) {
      out += ch;
    } else if (mask == url_XPAlphas && c == ' ') {
      // Unescape does not turn this "+" back into a space.
      out += '+';
    } else {
      AppendEncoded(out, c);
    }
  }
  return out;
}

// The order of the tests sets which flag wins. Bytes of 128 and above depend on esc_OnlyASCII
// alone, and esc_OnlyNonASCII keeps each ASCII byte before esc_Forced or esc_Colon is looked at.
std::string EscapeURLParts(std::string_view text, uint32_t flags) {
  // Leaves just the part bits, so that the behaviour flags cannot match a table entry.
  const uint32_t parts = flags & esc_Minimal;
  const bool forced = flags & esc_Forced;
  const bool onlyASCII = flags & esc_OnlyASCII;
  const bool onlyNonASCII = flags & esc_OnlyNonASCII;
  const bool skipControl = flags & esc_SkipControl;
  const bool colon = flags & esc_Colon;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    bool keep;
    if (c >= 128) {
      keep = onlyASCII;
    } else if (onlyNonASCII) {
      keep = true;
    } else if (c == '%') {
      // An escape already in the text stays one, so escaping twice is harmless.
      keep = !forced && StartsValidEscape(text, i);
    } else if (IsControl(c)) {
      keep = skipControl;
    } else if (c == ':' && colon) {
      keep = false;
    } else {
      // One of the requested parts allowing the byte is enough: "/" stays for esc_FileBaseName
      // with esc_Query, because a query may hold it.
      keep = (kTable.urlParts[c] & parts) != 0;
    }
    if (keep)
      out += char(c);
    else
      AppendEncoded(out, c);
  }
  return out;
}

// Makes a single pass and does not look at its own output again, so "%2541" becomes "%41" and not
// "A".
std::string Unescape(std::string_view text, uint32_t flags) {
  const bool onlyASCII = flags & esc_OnlyASCII;
  const bool onlyNonASCII = flags & esc_OnlyNonASCII;
  const bool skipControl = flags & esc_SkipControl;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (StartsValidEscape(text, i)) {
      const auto value =
          static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Each flag can only veto a decoding: with esc_OnlyASCII "%C3" stays as written. The "%" is
      // then copied below, and its digits follow as ordinary text.
      const bool decode = !(onlyASCII && value >= 128) && !(onlyNonASCII && value < 128) &&
                          !(skipControl && IsControl(value));
      if (decode) {
        out += char(value);
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace vemto::net

using vemto::net::View;

// An unknown mask leaves out untouched.
nsresult NS_Escape(const nsACString& str, uint32_t mask, nsACString& out) {
  std::optional<std::string> escaped = vemto::net::EscapeForMask(View(str), mask);
  if (!escaped) return NS_ERROR_INVALID_ARG;
  out.Assign(escaped->data(), nsACString::size_type(escaped->size()));
  return NS_OK;
}

bool NS_EscapeURL(const nsACString& str, uint32_t flags, nsACString& out) {
  std::string escaped = vemto::net::EscapeURLParts(View(str), flags);
  // Compared before the assignment, as out may be the same string as str. out is written even when
  // nothing changed.
  const bool changed = escaped != View(str);
  out.Assign(escaped.data(), nsACString::size_type(escaped.size()));
  return changed;
}

// Decodes in place and returns false, without writing to str, when there was nothing to decode.
bool NS_UnescapeURL(nsACString& str, uint32_t flags) {
  std::string decoded = vemto::net::Unescape(View(str), flags);
  if (decoded == View(str)) return false;
  str.Assign(decoded.data(), nsACString::size_type(decoded.size()));
  return true;
}
