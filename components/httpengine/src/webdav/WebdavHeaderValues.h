// The values of the WebDAV request headers that steer a method: Depth (as
// COPY/MOVE and as PROPFIND read it), Overwrite and Lock-Token. Each reader
// takes the header's text and nothing else.
#ifndef HTTPENGINE_WEBDAV_WEBDAVHEADERVALUES_H
#define HTTPENGINE_WEBDAV_WEBDAVHEADERVALUES_H

#include <cstdint>
#include <string_view>

namespace vemto::httpengine {

enum class TransferDepth { Zero, One, Infinity };

// COPY and MOVE: a missing Depth is "infinity"; any other value than 0, 1
// and infinity (in any case) is refused (false).
bool ParseTransferDepth(std::string_view aValue, TransferDepth& aDepth);

struct PropfindDepth {
  bool infinite = false;
  uint32_t levels = 0;
  // Deeper than one level, the walk is bounded by the largest answer.
  bool Bounded() const { return infinite || levels > 1; }
};

// PROPFIND: a number of levels or "infinity"; none means 0, which the
// device's own pages rely on. False for any other value.
bool ParsePropfindDepth(std::string_view aValue, PropfindDepth& aDepth);

// "T", "F", missing, or anything else (exact, as clients send them).
enum class Overwrite { Unset, Yes, No, Other };
Overwrite ReadOverwrite(std::string_view aValue);

// The token of a "<token>" Lock-Token value; false when the brackets are
// missing or nothing lies between them.
bool ParseLockToken(std::string_view aValue, std::string_view& aToken);

}  // namespace vemto::httpengine

#endif
