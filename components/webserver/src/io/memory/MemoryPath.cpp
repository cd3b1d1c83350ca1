/*
 * Gives memory storage keys one spelling and takes them apart. NormalizeMemoryPath settles the
 * spelling, and the other functions compare plain characters, so they need keys that went through
 * it. A final "/" alone marks a directory, and LeafStart is the single cut that ParentKey and
 * LeafOfKey share.
 */
#include "io/memory/MemoryPath.h"

namespace vemto::webserver {

namespace {

constexpr uint32_t kKeyEscapeFlags =
    nsINetUtil::ESCAPE_URL_DIRECTORY | nsINetUtil::ESCAPE_URL_FORCED;

// Where the key's last segment starts: after the "/" before it, ignoring a
// directory's final "/".
uint32_t LeafStart(const nsAString& key) {
  // For "a/b/" the search covers "a/b" and finds the "/" at 1, so the leaf starts at 2: parent
  // "a/", leaf "b/".
  const uint32_t searched = IsDirectoryKey(key) ? key.Length() - 1 : key.Length();
  const int32_t slash = Substring(key, 0, searched).RFindChar(u'/');
  return slash < 0 ? 0 : uint32_t(slash) + 1;
}

}  // namespace

void NormalizeMemoryPath(nsINetUtil* netUtil, nsAString& path) {
  if (!netUtil) return;
  NS_ConvertUTF16toUTF8 utf8(path);
  nsAutoCString decoded;
  nsAutoCString escaped;
  if (NS_FAILED(netUtil->UnescapeString(utf8, kKeyEscapeFlags, decoded)) ||
      NS_FAILED(netUtil->EscapeURL(decoded, kKeyEscapeFlags, escaped))) {
    return;
  }
  // Has to follow the escaping, which would turn the "%" of "%3B" into "%25".
  escaped.ReplaceSubstring(";", "%3B");
  CopyUTF8toUTF16(escaped, path);
}

bool IsDirectoryKey(const nsAString& key) { return !key.IsEmpty() && key.Last() == u'/'; }

nsString ParentKey(const nsAString& key) { return nsString(Substring(key, 0, LeafStart(key))); }

nsString LeafOfKey(const nsAString& key) { return nsString(Substring(key, LeafStart(key))); }

bool IsDirectChild(const nsAString& key, const nsAString& path) {
  // `path` must be empty or end in "/", as the prefix test alone would take "ab" for a child of
  // "a".
  if (key.Length() <= path.Length() || !StringBeginsWith(key, path)) return false;
  const nsDependentSubstring rest = Substring(key, path.Length());
  const int32_t slash = rest.FindChar(u'/');
  // Below "a/", the key "a/b/" leaves "b/", whose only "/" is its last character; "a/b/c" leaves
  // "b/c" and is refused.
  return slash < 0 || uint32_t(slash) == rest.Length() - 1;
}

}  // namespace vemto::webserver
