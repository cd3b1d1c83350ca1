/*
 * Turns an Accept-Language value into the file-name suffixes under which a variant is looked up. A
 * filter first keeps the tags of plain syntax in header order; an expansion then lower-cases each
 * and adds its parts. The kept tags can also be joined into a value that the filter reads back as
 * the same list.
 */
#include "files/LanguageTags.h"

#include <string_view>

#include "files/HeaderText.h"

#include "nsReadableUtils.h"

namespace vemto::httpengine {

namespace {

constexpr size_t kMaxTagLength = 35;

bool IsTagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsUsableTag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxTagLength) return false;
  for (char c : tag)
    if (!IsTagChar(c)) return false;
  return true;
}

nsCString Lower(std::string_view text) {
  nsCString result(text.data(), uint32_t(text.size()));
  ToLowerCase(result);
  return result;
}

}  // namespace

std::vector<nsCString> UsableLanguageTags(const nsACString& aValue) {
  const std::string_view value(aValue.BeginReading(), aValue.Length());
  std::vector<nsCString> tags;
  size_t start = 0;
  // The bound counts kept tags, not items read, so skipped items use up no place. The last item
  // moves start past the end, which stops the loop; an empty value yields one empty item, which is
  // skipped.
  while (start <= value.size() && tags.size() < kMaxLanguageTags) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view item = value.substr(start, comma - start);
    start = comma + 1;
    // The quality value is not read: the header's order is the preference.
    item = TrimSpace(item.substr(0, item.find(';')));
    if (IsUsableTag(item)) tags.emplace_back(item.data(), uint32_t(item.size()));
  }
  return tags;
}

std::vector<nsCString> LanguageCandidates(const std::vector<nsCString>& tags) {
  std::vector<nsCString> candidates;
  for (const nsCString& tag : tags) {
    const std::string_view text(tag.get(), tag.Length());
    candidates.push_back(Lower(text));
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) continue;
    const std::string_view before = text.substr(0, dash);
    const std::string_view after = text.substr(dash + 1);
    // An empty part ends the walk over this tag ("-x", "x-").
    if (before.empty()) continue;
    candidates.push_back(Lower(before));
    // "zh-Hant-TW" gives "zh-hant-tw", "zh" and "hant-tw": the cut is at the first "-" only.
    if (!after.empty() && after != before) candidates.push_back(Lower(after));
  }
  return candidates;
}

nsCString JoinLanguageTags(const std::vector<nsCString>& tags) {
  nsCString joined;
  for (const nsCString& tag : tags) {
    if (!joined.IsEmpty()) joined.Append(',');
    joined.Append(tag);
  }
  return joined;
}

}  // namespace vemto::httpengine
