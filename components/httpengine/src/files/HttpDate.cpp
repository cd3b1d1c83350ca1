#include "files/HttpDate.h"

#include "prtime.h"

namespace vemto::httpengine {

nsCString HttpDate(int64_t aMicroseconds) {
  PRExplodedTime exploded;
  PR_ExplodeTime(aMicroseconds, PR_GMTParameters, &exploded);
  char buffer[35];
  const uint32_t length =
      PR_FormatTimeUSEnglish(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &exploded);
  return nsCString(buffer, length);
}

}  // namespace vemto::httpengine
