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

// Writes a temporary file beside `path` with mode 0600 (the file can hold
// credentials), flushes it to disk and renames it over `path`, so readers
// see the old file or the new one, never a partial one. On failure the old
// file is untouched and the temporary file removed.
nsresult WriteFileAtomically(const std::string& path, const std::string& content);

// Removes the temporary files that saves of `path` left behind when the
// process died mid-save. Only for start-up, before anything saves `path`.
void RemoveStaleTemporaryFiles(const std::string& path);

}  // namespace vemto::prefs

#endif
