#include "transport/HeadScan.h"

namespace vemto::webserver {

bool HeadScan::Ended(std::string_view aBytes) {
  for (; !mEnded && mScanned < aBytes.size(); ++mScanned) {
    const char byte = aBytes[mScanned];
    if (!mInRequest) {
      mInRequest = byte != '\r' && byte != '\n';
      continue;
    }
    if (byte != '\n' || mScanned < 1) continue;
    // The LF of an empty line: "\n\n" or "\n\r\n" (a parser refuses what
    // is no CR LF pair; it is told at once rather than left to wait).
    const char before = aBytes[mScanned - 1];
    mEnded = before == '\n' || (before == '\r' && mScanned >= 2 && aBytes[mScanned - 2] == '\n');
  }
  return mEnded;
}

}  // namespace vemto::webserver
