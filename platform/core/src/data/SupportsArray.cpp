/*
 * Implements the older nsISupportsArray list, which holds strong references and may contain nulls,
 * along with the enumerator that steps through a copy of it. Objects passed in are reduced to
 * their nsISupports identity before they are stored or searched for, so pointers can simply be
 * compared. mLock guards mItems; queries on the objects and releases of removed ones are kept
 * outside it. Many methods report a bad index or a missing element through a bool or -1 while
 * still returning NS_OK, so callers must check both.
 */
#include "nsSupportsArray.h"

#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace {

const nsCID kSupportsArrayCID = NS_SUPPORTSARRAY_CID;
VEMTO_BUILTIN_CLASS(kSupportsArrayCID, NS_SUPPORTSARRAY_CONTRACTID,
                    vemto::MakeEachTime<nsSupportsArray>);

// Null passes through as null, which makes it an ordinary value to store and to look for.
nsCOMPtr<nsISupports> Identity(nsISupports* aObject) {
  nsCOMPtr<nsISupports> identity;
  if (aObject) identity = do_QueryInterface(aObject);
  return identity;
}

// A cursor over its own list of items. mPosition runs from 0 to the number of items, and that last
// value means the end.
class nsCollectionEnumerator final : public nsIEnumerator {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIENUMERATOR

  explicit nsCollectionEnumerator(std::vector<nsCOMPtr<nsISupports>> aItems)
      : mItems(std::move(aItems)) {}

 private:
  ~nsCollectionEnumerator() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<nsISupports>> mItems;
  size_t mPosition = 0;
};

NS_IMPL_ISUPPORTS(nsCollectionEnumerator, nsIEnumerator)

NS_IMETHODIMP nsCollectionEnumerator::First() {
  std::lock_guard<std::mutex> guard(mLock);
  // Rewinds even when the list is empty; the failure then tells the caller that there is no
  // current item.
  mPosition = 0;
  return mItems.empty() ? NS_ERROR_FAILURE : NS_OK;
}

NS_IMETHODIMP nsCollectionEnumerator::Next() {
  std::lock_guard<std::mutex> guard(mLock);
  // With two items, two calls succeed and leave the cursor at the end; the third fails and does
  // not move it.
  if (mPosition >= mItems.size()) return NS_ERROR_FAILURE;
  // Stepping onto the end succeeds; only stepping past it fails.
  ++mPosition;
  return NS_OK;
}

NS_IMETHODIMP nsCollectionEnumerator::CurrentItem(nsISupports** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  std::lock_guard<std::mutex> guard(mLock);
  // Fails at the end, whereas a stored null is returned as null with NS_OK.
  if (mPosition >= mItems.size()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISupports> item = mItems[mPosition];
  item.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsCollectionEnumerator::IsDone() {
  std::lock_guard<std::mutex> guard(mLock);
  // The answer is the return code itself: NS_OK when the end is reached, an error while items
  // remain. A loop must therefore go on as long as this fails.
  return mPosition >= mItems.size() ? NS_OK : NS_ERROR_FAILURE;
}

}  // namespace

already_AddRefed<nsIEnumerator> NS_NewCollectionEnumerator(
    std::vector<nsCOMPtr<nsISupports>> aItems) {
  nsCOMPtr<nsIEnumerator> e = new nsCollectionEnumerator(std::move(aItems));
  return e.forget();
}

NS_IMPL_ADDREF(nsSupportsArray)
NS_IMPL_RELEASE(nsSupportsArray)
NS_IMPL_QUERY_INTERFACE(nsSupportsArray, nsISupportsArray, nsICollection)

std::vector<nsCOMPtr<nsISupports>> nsSupportsArray::Snapshot() {
  // The copy takes a reference to each item, so callers can use the result without the lock while
  // the array changes.
  std::lock_guard<std::mutex> guard(mLock);
  return mItems;
}

// ---- nsICollection ------------------------------------------------------------

NS_IMETHODIMP nsSupportsArray::Count(uint32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = uint32_t(mItems.size());
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::GetElementAt(uint32_t aIndex, nsISupports** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  std::lock_guard<std::mutex> guard(mLock);
  if (aIndex >= mItems.size()) return NS_ERROR_ILLEGAL_VALUE;
  nsCOMPtr<nsISupports> item = mItems[aIndex];
  item.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::QueryElementAt(uint32_t aIndex, const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<nsISupports> item;
  // GetElementAt takes and releases the lock, so the QueryInterface call below runs without it and
  // may reenter this array.
  nsresult rv = GetElementAt(aIndex, getter_AddRefs(item));
  if (NS_FAILED(rv)) return rv;
  if (!item) return NS_ERROR_NULL_POINTER;
  return item->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP nsSupportsArray::SetElementAt(uint32_t aIndex, nsISupports* aItem) {
  bool done = false;
  // Inherits the rule of ReplaceElementAt that an index equal to the count appends. An index
  // beyond that comes back as false in done and is turned into an error here.
  nsresult rv = ReplaceElementAt(aItem, aIndex, &done);
  if (NS_FAILED(rv)) return rv;
  return done ? NS_OK : NS_ERROR_ILLEGAL_VALUE;
}

NS_IMETHODIMP nsSupportsArray::AppendElement(nsISupports* aItem) {
  // Resolved before locking, since the query runs the object's own code.
  nsCOMPtr<nsISupports> item = Identity(aItem);
  std::lock_guard<std::mutex> guard(mLock);
  mItems.push_back(std::move(item));
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::RemoveElement(nsISupports* aItem) {
  nsCOMPtr<nsISupports> wanted = Identity(aItem);
  nsCOMPtr<nsISupports> removed;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  // Removes just the first match; duplicates further on stay. RemoveLastElement searches from the
  // other end.
  for (auto it = mItems.begin(); it != mItems.end(); ++it) {
    if (*it == wanted) {
      removed = std::move(*it);
      mItems.erase(it);
      return NS_OK;
    }
  }
  // Not finding the item is an error here, while RemoveLastElement returns NS_OK with false.
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsSupportsArray::Enumerate(nsIEnumerator** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = NS_NewCollectionEnumerator(Snapshot()).take();
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::Clear() {
  // The objects' destructors may call back into this array, which would block if the lock were
  // still held.
  std::vector<nsCOMPtr<nsISupports>> old;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  old.swap(mItems);
  return NS_OK;
}

// ---- nsISupportsArray -----------------------------------------------------------

NS_IMETHODIMP nsSupportsArray::InsertElementAt(nsISupports* aElement, uint32_t aIndex,
                                               bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports> item = Identity(aElement);
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = aIndex <= mItems.size();
  // An index equal to the count appends; a larger one changes nothing and shows only as false in
  // aResult.
  if (*aResult) mItems.insert(mItems.begin() + aIndex, std::move(item));
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::ReplaceElementAt(nsISupports* aElement, uint32_t aIndex,
                                                bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports> item = Identity(aElement);  // holds the old one after the swap
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = aIndex <= mItems.size();
  if (!*aResult) return NS_OK;
  // With 3 items, index 3 appends, 2 replaces the last item and 4 was turned away above.
  if (aIndex == mItems.size())
    mItems.push_back(std::move(item));
  else
    mItems[aIndex].swap(item);
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::RemoveElementAt(uint32_t aIndex, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports> removed;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = aIndex < mItems.size();
  if (*aResult) {
    // Taken out first, so that the erase below only shifts pointers and does not release the
    // object under the lock.
    removed = std::move(mItems[aIndex]);
    mItems.erase(mItems.begin() + aIndex);
  }
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::RemoveLastElement(nsISupports* aElement, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports> wanted = Identity(aElement);
  nsCOMPtr<nsISupports> removed;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = false;
  // The test comes before the decrement takes effect, so with 3 items the body sees 2, 1 and 0. An
  // empty list skips it, and the unsigned index never wraps inside the body.
  for (size_t i = mItems.size(); i-- > 0;) {
    if (mItems[i] == wanted) {
      removed = std::move(mItems[i]);
      mItems.erase(mItems.begin() + ptrdiff_t(i));
      *aResult = true;
      break;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::IndexOf(nsISupports* aElement, int32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports> wanted = Identity(aElement);
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = -1;
  for (size_t i = 0; i < mItems.size(); ++i) {
    if (mItems[i] == wanted) {
      *aResult = int32_t(i);
      break;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::LastIndexOf(nsISupports* aElement, int32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports> wanted = Identity(aElement);
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = -1;
  // Counts down as in RemoveLastElement, so among duplicates the highest index wins.
  for (size_t i = mItems.size(); i-- > 0;) {
    if (mItems[i] == wanted) {
      *aResult = int32_t(i);
      break;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::AppendElements(nsISupportsArray* aElements, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = false;
  if (!aElements) return NS_ERROR_NULL_POINTER;
  // Read the other list first: taking both locks at once could deadlock
  // against a.AppendElements(b) running beside b.AppendElements(a).
  uint32_t count = 0;
  // The other list is unlocked between these calls. If it shrinks meanwhile, GetElementAt fails
  // and this method returns before adding anything. Since no lock is held here, an array can also
  // be appended to itself: 2 items become 4.
  nsresult rv = aElements->Count(&count);
  if (NS_FAILED(rv)) return rv;
  std::vector<nsCOMPtr<nsISupports>> added;
  added.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsISupports> item;
    rv = aElements->GetElementAt(i, getter_AddRefs(item));
    if (NS_FAILED(rv)) return rv;
    // The other list is known only by its interface, so its items are reduced to identity pointers
    // again before they are stored.
    added.push_back(Identity(item));
  }
  std::lock_guard<std::mutex> guard(mLock);
  for (auto& item : added) mItems.push_back(std::move(item));
  *aResult = true;
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::Clone(nsISupportsArray** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  RefPtr<nsSupportsArray> copy = new nsSupportsArray();
  // No other thread knows the copy yet, so its own lock is not needed. The copy is shallow: both
  // arrays refer to the same objects.
  copy->mItems = Snapshot();
  *aResult = copy.forget().take();
  return NS_OK;
}
