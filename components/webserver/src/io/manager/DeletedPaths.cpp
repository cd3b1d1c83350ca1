#include "io/manager/DeletedPaths.h"

#include <algorithm>
#include <vector>

#include "Log4Sequence.h"
#include "io/file/ReservedNames.h"
#include "io/nsWebserverFileIOProvider.h"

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

namespace {

// Whether the storage holds the path, for a lookup that needs no entry of
// it: the file storage answers without making one.
nsresult Holds(nsIWebserverIOProvider* aProvider, const nsAString& aPath, bool aWritable,
               bool& aHolds) {
  if (nsWebserverFileIOProvider* file = nsWebserverFileIOProvider::FromProvider(aProvider)) {
    return file->Holds(aPath, aHolds);
  }
  nsCOMPtr<nsIWebserverIOEntry> entry;
  return ExistsIn(aProvider, aPath, aWritable, entry, aHolds);
}

}  // namespace

nsresult DeletedIn(nsIWebserverIOProvider* aProvider, const nsString& aRelative,
                   const nsAString& aMarkerRelative, bool aWritable,
                   nsCOMPtr<nsIWebserverIOEntry>& aMarker, Deleted& aDeleted) {
  aDeleted = Deleted::No;
  // A deleted "docs/" hides "docs/a.txt" as well: the directories above,
  // each ending at one of these.
  std::vector<int32_t> slashes;
  const int32_t end = int32_t(aRelative.Length()) - 1;  // the path's own final "/" aside
  for (int32_t slash = aRelative.FindChar(u'/'); slash >= 0 && slash < end;
       slash = aRelative.FindChar(u'/', slash + 1)) {
    slashes.push_back(slash);
  }
  // A marker lies in a directory the storage holds, and a storage that
  // lacks a directory lacks all inside it: below the directories it holds
  // no marker is looked for. Which those are is found by galloping down
  // from the top and halving what is left, so that a path deep inside new
  // folders costs a few lookups, as many as the storage holds levels above
  // them in powers of two, not one per level nor one per halving of the
  // whole depth.
  auto holds = [&](size_t aIndex, bool& aHeld) {
    return Holds(aProvider, Substring(aRelative, 0, uint32_t(slashes[aIndex]) + 1), aWritable,
                 aHeld);
  };
  size_t held = slashes.size();
  bool parentHeld = true;
  if (!slashes.empty()) {
    nsresult rv = holds(slashes.size() - 1, parentHeld);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!parentHeld) {
    // The first directory above that the storage lacks: every one before
    // `low` is held, the one at `high` is not.
    size_t low = 0;
    size_t high = slashes.size() - 1;
    for (size_t probe = 0; probe < high; probe = 2 * probe + 1) {
      bool probeHeld = false;
      nsresult rv = holds(probe, probeHeld);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!probeHeld) {
        high = probe;
        break;
      }
      low = probe + 1;
    }
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      bool middleHeld = false;
      nsresult rv = holds(middle, middleHeld);
      NS_ENSURE_SUCCESS(rv, rv);
      if (middleHeld) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    held = low;
  }
  // The first directory it lacks may still be marked, in the one above.
  const size_t asked = std::min(held + 1, slashes.size());
  for (size_t index = 0; index < asked; ++index) {
    bool exists = false;
    nsresult rv =
        Holds(aProvider, MarkerPathOf(Substring(aRelative, 0, uint32_t(slashes[index]) + 1)),
              aWritable, exists);
    NS_ENSURE_SUCCESS(rv, rv);
    if (exists) {
      aDeleted = Deleted::Above;
      return NS_OK;
    }
  }
  // The path's own marker entry is made whatever the storage holds: a
  // change of the path needs it.
  bool exists = false;
  nsresult rv = ExistsIn(aProvider, aMarkerRelative, aWritable, aMarker, exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (exists) aDeleted = Deleted::Path;
  return NS_OK;
}

}  // namespace vemto::webserver
