// The older list of objects ("@mozilla.org/supports-array;1"), answering
// nsISupportsArray and nsICollection, with its cursor enumerator. Safe on
// any thread; the enumerator walks a snapshot taken by Enumerate.
#ifndef VEMTO_NSSUPPORTSARRAY_H
#define VEMTO_NSSUPPORTSARRAY_H

#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIEnumerator.h"
#include "nsISupportsArray.h"

class nsSupportsArray final : public nsISupportsArray {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICOLLECTION
  NS_DECL_NSISUPPORTSARRAY

  nsSupportsArray() = default;

 private:
  ~nsSupportsArray() = default;
  std::vector<nsCOMPtr<nsISupports>> Snapshot();

  std::mutex mLock;
  std::vector<nsCOMPtr<nsISupports>> mItems;  // identity pointers (or null)
};

// A cursor over a fixed list of objects.
already_AddRefed<nsIEnumerator> NS_NewCollectionEnumerator(
    std::vector<nsCOMPtr<nsISupports>> aItems);

#endif
