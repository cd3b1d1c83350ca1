#include "proxy/ForwardHeaders.h"

#include <cctype>
#include <string_view>

namespace vemto::httpengine {

bool IsHttpUrl(const std::string& aUrl) {
  for (const char c : aUrl) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return false;
  }
  auto startsWith = [&](std::string_view aPrefix) {
    if (aUrl.size() < aPrefix.size()) return false;
    for (size_t i = 0; i < aPrefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(aUrl[i])) != aPrefix[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

bool IsToken(const std::string& aText) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  if (aText.empty()) return false;
  for (const char c : aText) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte >= 127 || kSeparators.find(c) != std::string_view::npos) return false;
  }
  return true;
}

void AddCacheControl(const std::string& aAsked, std::vector<std::string>* aHeaders) {
  if (aAsked.find("no-cache") != std::string::npos) {
    aHeaders->push_back("Cache-Control: no-cache");
  } else if (aAsked.find("validate") != std::string::npos) {
    aHeaders->push_back("Cache-Control: max-age=0");
  }
}

}  // namespace vemto::httpengine
