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

// {a50cf3ec-4429-421e-85bb-7271daa1e98b}
#define NS_SUPPORTSARRAY_CID \
  {0xa50cf3ec, 0x4429, 0x421e, {0x85, 0xbb, 0x72, 0x71, 0xda, 0xa1, 0xe9, 0x8b}}
#define NS_SUPPORTSARRAY_CONTRACTID "@mozilla.org/supports-array;1"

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
