/*
 * Both questions are answered on the text alone, after final slashes are trimmed, without asking
 * the storage.
 */
#include "webdav/StoragePaths.h"

#include <string_view>

namespace vemto::httpengine {
namespace {

std::u16string_view WithoutFinalSlash(const nsAString& path) {
  // The view points into path, so it must not outlive it.
  std::u16string_view view(path.BeginReading(), path.Length());
  while (view.size() > 1 && view.back() == u'/') view.remove_suffix(1);
  return view;
}

}  // namespace

bool ParentCollection(const nsAString& aPath, nsAString& aParent) {
  const std::u16string_view path = WithoutFinalSlash(aPath);
  const size_t slash = path.rfind(u'/');
  if (path.size() <= 1 || slash == std::u16string_view::npos) return false;
  // For "/a/b/" the trimmed path is "/a/b" with its last slash at 2, so three characters, "/a/",
  // are kept.
  aParent.Assign(path.data(), slash + 1);
  return true;
}

bool IsAtOrBelow(const nsAString& aInner, const nsAString& aOuter) {
  const std::u16string_view inner = WithoutFinalSlash(aInner);
  const std::u16string_view outer = WithoutFinalSlash(aOuter);
  // The root needs its own case: for "/a" the boundary test below would look at "a" and fail.
  if (outer == u"/") return true;
  if (inner.size() < outer.size() || inner.substr(0, outer.size()) != outer) return false;
  return inner.size() == outer.size() || inner[outer.size()] == u'/';
}

}  // namespace vemto::httpengine
