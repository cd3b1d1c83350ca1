/*
 * Turns a comma-separated list into path prefixes and finds the first that covers a path, so list
 * order decides between overlapping domains.
 */
#include "loop/AuthDomains.h"

namespace vemto::httpengine {

std::vector<nsCString> SplitAuthDomains(std::string_view aList) {
  std::vector<nsCString> domains;
  while (true) {
    const size_t comma = aList.find(',');
    // Without a comma this takes the whole rest, so an empty list still yields one empty domain.
    std::string_view element = aList.substr(0, comma);
    if (!element.empty() && element.back() == '/') element.remove_suffix(1);
    domains.emplace_back(element.data(), uint32_t(element.size()));
    if (comma == std::string_view::npos) return domains;
    aList.remove_prefix(comma + 1);
  }
}

const nsCString* MatchAuthDomain(const std::vector<nsCString>& aDomains, std::string_view aPath) {
  for (const nsCString& domain : aDomains) {
    const std::string_view prefix(domain.get(), domain.Length());
    // The "/" test keeps "/doc" from covering "/docs".
    if (aPath.starts_with(prefix) && (aPath.size() == prefix.size() || aPath[prefix.size()] == '/'))
      return &domain;
  }
  return nullptr;
}

}  // namespace vemto::httpengine
