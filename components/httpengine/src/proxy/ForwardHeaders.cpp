/*
 * Vets the texts a client hands the proxy and turns its cache wish into a header; plain functions
 * that share no state.
 */
#include "proxy/ForwardHeaders.h"

#include <algorithm>
#include <string_view>

#include "parser/TokenChars.h"
#include "vemto/AsciiChars.h"

namespace vemto::httpengine {

bool IsHttpUrl(const std::string& aUrl) {
  for (const char c : aUrl) {
    // A plain char may be signed, so bytes from 0x80 up would count as below 32 without the cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return false;
  }
  auto startsWith = [&](std::string_view aPrefix) {
    if (aUrl.size() < aPrefix.size()) return false;
    for (size_t i = 0; i < aPrefix.size(); ++i) {
      if (vemto::ToAsciiLower(aUrl[i]) != aPrefix[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

bool IsToken(const std::string& aText) {
  return !aText.empty() && std::all_of(aText.begin(), aText.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

void AddCacheControl(const std::string& aAsked, std::vector<std::string>* aHeaders) {
  // The first match wins; "validate" is also found inside "must-revalidate", which gives
  // max-age=0.
  if (aAsked.find("no-cache") != std::string::npos) {
    aHeaders->push_back("Cache-Control: no-cache");
  } else if (aAsked.find("validate") != std::string::npos) {
    aHeaders->push_back("Cache-Control: max-age=0");
  }
}

}  // namespace vemto::httpengine
