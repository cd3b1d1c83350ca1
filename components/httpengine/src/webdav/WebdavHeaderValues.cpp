/*
 * Turns header text into enums, a level count or a token by plain comparison, with no state
 * between calls. The depth and token readers trim the value first; the overwrite reader compares
 * it as it comes, so a lower-case "t" is Other.
 */
#include "webdav/WebdavHeaderValues.h"

#include <cstdint>

#include "files/HeaderText.h"

namespace vemto::httpengine {

bool ParseTransferDepth(std::string_view aValue, TransferDepth& aDepth) {
  const std::string_view value = TrimSpace(aValue);
  if (value.empty() || EqualsIgnoringCase(value, "infinity")) {
    aDepth = TransferDepth::Infinity;
  } else if (value == "0") {
    aDepth = TransferDepth::Zero;
  } else if (value == "1") {
    aDepth = TransferDepth::One;
  } else {
    return false;
  }
  return true;
}

bool ParsePropfindDepth(std::string_view aValue, PropfindDepth& aDepth) {
  const std::string_view value = TrimSpace(aValue);
  aDepth = PropfindDepth();
  if (value.empty()) return true;
  if (EqualsIgnoringCase(value, "infinity")) {
    aDepth.infinite = true;
    return true;
  }
  uint64_t levels = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    // The check below keeps levels within 32 bits before each step, so this 64-bit product cannot
    // overflow: 4294967296 ends as infinite.
    levels = levels * 10 + uint64_t(c - '0');
    // More levels than a path can hold are as good as infinity.
    if (levels > UINT32_MAX) {
      aDepth.infinite = true;
      return true;
    }
  }
  aDepth.levels = uint32_t(levels);
  return true;
}

Overwrite ReadOverwrite(std::string_view aValue) {
  if (aValue.empty()) return Overwrite::Unset;
  if (aValue == "T") return Overwrite::Yes;
  if (aValue == "F") return Overwrite::No;
  return Overwrite::Other;
}

bool ParseLockToken(std::string_view aValue, std::string_view& aToken) {
  const std::string_view value = TrimSpace(aValue);
  // The shortest value accepted is "<a>", which gives "a".
  if (value.size() < 3 || value.front() != '<' || value.back() != '>') return false;
  aToken = value.substr(1, value.size() - 2);
  // By now aToken is set even if an inner bracket, as in "<a><b>", makes the result false.
  return aToken.find_first_of("<>") == std::string_view::npos;
}

}  // namespace vemto::httpengine
