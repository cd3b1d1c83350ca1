// Writes the user values of the store as a prefs.js file that PrefParser
// reads back unchanged.
#ifndef VEMTO_PREFWRITER_H
#define VEMTO_PREFWRITER_H

#include <string>
#include <utility>
#include <vector>

#include "nscore.h"
#include "vemto/PrefValue.h"

namespace vemto::prefs {

// One `user_pref("name", value);` line per entry, in the order given, after
// a short header comment.
std::string FormatUserPrefs(const std::vector<std::pair<std::string, PrefValue>>& prefs);

// A double-quoted string literal in the file syntax.
std::string QuotePrefString(const std::string& text);

}  // namespace vemto::prefs

#endif
