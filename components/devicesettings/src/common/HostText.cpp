/*
 * Scans a server name byte by byte and refuses it at the first unwanted one; an empty text passes.
 */
#include "common/HostText.h"

namespace vemto::devicesettings {

bool IsHostText(const nsACString& aText) {
  const char* const begin = aText.BeginReading();
  for (const char* c = begin; c != begin + aText.Length(); ++c) {
    // Where char is signed, bytes from 0x80 up would otherwise compare below the space and be
    // refused.
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte <= ' ' || byte == 0x7f) return false;  // space and every control character
    switch (byte) {
      case ';':
      case '/':
      case '#':
      case '"':
      case '\'':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace vemto::devicesettings
