// Outside text as a preference file: every statement is either read or
// reported with its line, and the parser never crashes.
#include <string>
#include <string_view>

#include "prefs/PrefParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t names = 0;
  vemto::prefs::ParsePrefs(
      text, [&](const vemto::prefs::ParsedPref& pref) { names += pref.name.size(); },
      [](int, const std::string&) {});
  return names == size_t(-1);  // keeps the sink's work observable
}
