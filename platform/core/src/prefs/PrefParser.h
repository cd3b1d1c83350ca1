// Reads preference files: `pref("name", value);` sets a default value,
// `user_pref(...)` a user value (`sticky_pref` counts as `pref`). Values are
// strings in double or single quotes with escapes (no NUL character, which
// no reader could get back), 32-bit integers, or true/false; `//`, `#` and
// `/* */` comments are allowed anywhere between tokens.
#ifndef VEMTO_PREFPARSER_H
#define VEMTO_PREFPARSER_H

#include <functional>
#include <string>
#include <string_view>

#include "vemto/PrefValue.h"

namespace vemto::prefs {

struct ParsedPref {
  bool isDefault;  // pref/sticky_pref rather than user_pref
  std::string name;
  PrefValue value;
  int line;  // where the statement starts, for messages
};

using PrefSink = std::function<void(const ParsedPref&)>;
using PrefErrorSink = std::function<void(int line, const std::string& reason)>;

// Hands every well-formed statement to onPref in file order. A malformed
// statement goes to onError and is skipped with the rest of its line, so
// one bad line never costs the settings after it.
void ParsePrefs(std::string_view text, const PrefSink& onPref, const PrefErrorSink& onError);

}  // namespace vemto::prefs

#endif
