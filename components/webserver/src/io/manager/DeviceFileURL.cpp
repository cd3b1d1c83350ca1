#include "io/manager/DeviceFileURL.h"

#include <string>

#include "vemto/HostEnvironment.h"

namespace vemto::webserver {

namespace {

// The root becomes part of a URL: every byte beyond the plain ones is
// escaped, so a root with a space or a "%" still names itself.
std::string EscapedPath(const std::string& aPath) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char byte : aPath) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' || byte == '_' || byte == '.' ||
        byte == '~') {
      escaped.push_back(char(byte));
    } else {
      escaped.push_back('%');
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 15]);
    }
  }
  return escaped;
}

}  // namespace

nsCString DeviceFileURL(const nsACString& aSpec) {
  constexpr char kPrefix[] = "file://";
  const uint32_t prefixLength = sizeof kPrefix - 1;
  if (!StringBeginsWith(aSpec, nsDependentCString(kPrefix), nsCaseInsensitiveCStringComparator()) ||
      aSpec.Length() <= prefixLength || aSpec.CharAt(prefixLength) != '/') {
    return nsCString(aSpec);
  }
  std::string root = vemto::DevicePath("/");
  while (!root.empty() && root.back() == '/') root.pop_back();
  nsCString mapped(kPrefix);
  mapped.Append(EscapedPath(root).c_str());
  mapped.Append(Substring(aSpec, prefixLength));
  return mapped;
}

nsString DeviceFileURL(const nsAString& aSpec) {
  return NS_ConvertUTF8toUTF16(DeviceFileURL(NS_ConvertUTF16toUTF8(aSpec)));
}

}  // namespace vemto::webserver
