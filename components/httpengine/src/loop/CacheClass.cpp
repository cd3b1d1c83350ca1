/*
 * Decides from the text alone whether a path or query carries a version. IsVersionedName peels the
 * last segment from the right, then tests what follows its last dash against two version shapes.
 */
#include "loop/CacheClass.h"

namespace vemto::httpengine {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  // Refusing empty text makes "1..2" no version.
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

// Three or more non-empty numbers joined by ".".
bool IsDottedVersion(std::string_view version) {
  int numbers = 0;
  while (true) {
    const size_t dot = version.find('.');
    if (!AllDigits(version.substr(0, dot))) return false;
    ++numbers;
    if (dot == std::string_view::npos) return numbers >= 3;
    version.remove_prefix(dot + 1);
  }
}

// Eight digits, "T", six digits, "Z".
bool IsTimeStamp(std::string_view version) {
  // The size is tested first, so the fixed positions below exist: 8 + 1 + 6 + 1 = 16.
  return version.size() == 16 && AllDigits(version.substr(0, 8)) && version[8] == 'T' &&
         AllDigits(version.substr(9, 6)) && version[15] == 'Z';
}

}  // namespace

bool IsVersionedName(std::string_view aPath) {
  if (aPath.empty() || aPath.back() == '/') return false;
  // Without a "/", rfind gives npos, and adding 1 wraps to 0: the whole path is the name.
  std::string_view name = aPath.substr(aPath.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.find('-') != std::string_view::npos) return false;
  name = name.substr(0, dot);
  // "jquery-1.12.4.min.js" has lost ".js" and now loses ".min", leaving "1.12.4" after the dash.
  if ((extension == "js" || extension == "css") && name.ends_with(".min")) name.remove_suffix(4);
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view version = name.substr(dash + 1);
  return IsDottedVersion(version) || IsTimeStamp(version);
}

// Only the start counts: "v=2&a=1" matches, "a=1&v=2" does not.
bool IsVersionQuery(std::string_view aQuery) {
  return aQuery.starts_with("version=") || aQuery.starts_with("v=");
}

}  // namespace vemto::httpengine
