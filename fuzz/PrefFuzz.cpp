// Outside text as a preference file: every statement is either read or
// reported with its line, the parser never crashes, and what was read,
// written as a preference file, reads back the same.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzEnvironment.h"
#include "prefs/PrefParser.h"
#include "prefs/PrefWriter.h"

namespace {

using Values = std::vector<std::pair<std::string, vemto::prefs::PrefValue>>;

Values Parse(std::string_view text, int* errors) {
  Values values;
  vemto::prefs::ParsePrefs(
      text,
      [&](const vemto::prefs::ParsedPref& pref) { values.emplace_back(pref.name, pref.value); },
      [&](int, const std::string&) { ++*errors; });
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int errors = 0;
  const Values first = Parse(std::string_view(reinterpret_cast<const char*>(data), size), &errors);
  const std::string written = vemto::prefs::FormatUserPrefs(first);
  int errorsAgain = 0;
  const Values again = Parse(written, &errorsAgain);
  FuzzCheck(errorsAgain == 0, "a written preference file reads without errors");
  FuzzCheck(again == first, "a written preference file reads back the same values");
  return 0;
}
