// Outside bytes as the text of a WebDAV "If" header: parsing ends on every
// input, and what parses has lists of conditions with text in them, whose
// resource tags resolve or are refused without harm.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "webdav/IfGrammar.h"
#include "webdav/IfText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vemto::httpengine::IfList> lists;
  if (!vemto::httpengine::ParseIfText(text, lists)) return 0;
  if (lists.empty()) abort();
  for (const auto& list : lists) {
    if (list.conditions.empty() || (list.tagged && list.resourceTag.empty())) abort();
    for (const auto& condition : list.conditions) {
      if (condition.text.empty() || condition.text.size() > size) abort();
    }
    if (list.tagged) {
      nsAutoString path;
      (void)vemto::httpengine::ResourceTagPath(list.resourceTag, path);
    }
  }
  return 0;
}
