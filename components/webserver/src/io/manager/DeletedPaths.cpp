#include "io/manager/DeletedPaths.h"

#include "Log4Sequence.h"
#include "io/file/ReservedNames.h"

namespace vemto::webserver {

nsString MarkerPathOf(const nsAString& aPath) {
  const bool directory = !aPath.IsEmpty() && aPath.Last() == u'/';
  nsString marker(Substring(aPath, 0, aPath.Length() - (directory ? 1 : 0)));
  marker.Append(kDeletionMarkerSuffix);
  if (directory) marker.Append(u'/');
  return marker;
}

nsresult ExistsIn(nsIWebserverIOProvider* aProvider, const nsAString& aPath, bool aWritable,
                  nsCOMPtr<nsIWebserverIOEntry>& aEntry, bool& aExists) {
  nsresult rv =
      aProvider->ConstructEntry(aPath, aWritable, nullptr, nullptr, getter_AddRefs(aEntry));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aEntry->GetExists(&aExists);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult DeletedIn(nsIWebserverIOProvider* aProvider, const nsString& aRelative,
                   const nsAString& aMarkerRelative, bool aWritable,
                   nsCOMPtr<nsIWebserverIOEntry>& aMarker, Deleted& aDeleted) {
  aDeleted = Deleted::No;
  // A deleted "docs/" hides "docs/a.txt" as well.
  const int32_t end = int32_t(aRelative.Length()) - 1;  // the path's own final "/" aside
  for (int32_t slash = aRelative.FindChar(u'/'); slash >= 0 && slash < end;
       slash = aRelative.FindChar(u'/', slash + 1)) {
    nsCOMPtr<nsIWebserverIOEntry> above;
    bool exists = false;
    nsresult rv = ExistsIn(aProvider, MarkerPathOf(Substring(aRelative, 0, slash + 1)), aWritable,
                           above, exists);
    NS_ENSURE_SUCCESS(rv, rv);
    if (exists) {
      aDeleted = Deleted::Above;
      return NS_OK;
    }
  }
  bool exists = false;
  nsresult rv = ExistsIn(aProvider, aMarkerRelative, aWritable, aMarker, exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (exists) aDeleted = Deleted::Path;
  return NS_OK;
}

}  // namespace vemto::webserver
