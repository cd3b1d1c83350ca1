/*
 * Builds the text of a preference file in memory and leaves writing it to disk to the caller.
 * FormatUserPrefs passes names and string values alike through QuotePrefString, so a quote or line
 * break in either stays inside its literal and each entry keeps to one line.
 */
#include "prefs/PrefWriter.h"

#include <cstdio>

namespace vemto::prefs {

std::string QuotePrefString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, since as a signed char a UTF-8 byte such as 0xC3 would be negative and pass the `c <
  // 0x20` test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(c));
          out += escaped;
        } else {
          out += char(c);  // UTF-8 goes through as it is
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatUserPrefs(const std::vector<std::pair<std::string, PrefValue>>& prefs) {
  std::string out =
      "// User preferences of this profile, written by the host.\n"
      "// Edit only while the host is not running: it rewrites this file.\n\n";
  for (const auto& [name, value] : prefs) {
    out += "user_pref(" + QuotePrefString(name) + ", ";
    if (const bool* b = std::get_if<bool>(&value))
      out += *b ? "true" : "false";
    else if (const int32_t* i = std::get_if<int32_t>(&value))
      out += std::to_string(*i);
    else
      out += QuotePrefString(std::get<std::string>(value));
    out += ");\n";
  }
  return out;
}

}  // namespace vemto::prefs
