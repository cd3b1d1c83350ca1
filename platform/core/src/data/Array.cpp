/*
 * Keeps a growable list of objects, each held strongly or weakly, behind the nsIMutableArray
 * interface. The adding methods first turn their argument into an Element through MakeElement,
 * outside the lock, and then change mElements under mLock. Readers go through Element::Get, which
 * yields null once a weakly held object is gone. Such an element still keeps its place and counts
 * towards the length.
 */
#include "nsArray.h"

#include "nsArrayEnumerator.h"
#include "nsWeakReference.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace {

const nsCID kArrayCID = NS_ARRAY_CID;
VEMTO_BUILTIN_CLASS(kArrayCID, NS_VEMTO_ARRAY_CONTRACTID, vemto::MakeEachTime<nsArray>);
// Both contract IDs lead to the same class ID and the same factory.
VEMTO_BUILTIN_CLASS(kArrayCID, NS_ARRAY_CONTRACTID, vemto::MakeEachTime<nsArray>);

// XPCOM promises one fixed pointer per object only for a query to nsISupports; pointers to its
// other interfaces may differ and cannot be compared.
nsCOMPtr<nsISupports> Identity(nsISupports* aObject) {
  nsCOMPtr<nsISupports> identity;
  if (aObject) identity = do_QueryInterface(aObject);
  return identity;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsArray, nsIMutableArray, nsIArray)

nsCOMPtr<nsISupports> nsArray::Element::Get() const {
  // An element uses one of its two fields: without a weak reference the strong one is the answer,
  // even when it is null.
  if (!weak) return strong;
  nsCOMPtr<nsISupports> object = do_QueryReferent(weak);
  return object;
}

nsresult nsArray::MakeElement(nsISupports* aObject, bool aWeak, Element& aElement) {
  // Kept as identity pointers so that IndexOf compares objects, not interfaces.
  nsCOMPtr<nsISupports> identity = Identity(aObject);
  if (aObject && !identity) return NS_ERROR_INVALID_ARG;
  // Null has nothing to refer to weakly, so it is stored as a strong null even when aWeak is set.
  if (!aWeak || !identity) {
    aElement.strong = identity;
    return NS_OK;
  }
  nsresult rv = NS_OK;
  aElement.weak = NS_GetWeakReference(identity, &rv);
  // A missing reference must end in an error, even if rv says success; otherwise the element would
  // pass for a stored null.
  if (!aElement.weak) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  return NS_OK;
}

NS_IMETHODIMP nsArray::GetLength(uint32_t* aLength) {
  if (!aLength) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  *aLength = uint32_t(mElements.size());
  return NS_OK;
}

NS_IMETHODIMP nsArray::QueryElementAt(uint32_t aIndex, const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<nsISupports> object;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (aIndex >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
    object = mElements[aIndex].Get();
  }
  // Reached for a stored null and for a weak element whose object has died. The query below runs
  // without the lock, so the object may call back into this array.
  if (!object) return NS_ERROR_NULL_POINTER;
  return object->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP nsArray::IndexOf(uint32_t aStartIndex, nsISupports* aElement, uint32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // A null aElement is allowed and matches the first element that yields null, including a dead
  // weak one.
  nsCOMPtr<nsISupports> wanted = Identity(aElement);
  std::lock_guard<std::mutex> guard(mLock);
  for (size_t i = aStartIndex; i < mElements.size(); ++i) {
    if (mElements[i].Get() == wanted) {
      *aResult = uint32_t(i);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsArray::Enumerate(nsISimpleEnumerator** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::vector<nsCOMPtr<nsISupports>> items;
  {
    // Weak elements become strong references here, so the enumerator keeps their objects alive and
    // does not see later changes to the array.
    std::lock_guard<std::mutex> guard(mLock);
    items.reserve(mElements.size());
    for (const Element& e : mElements) items.push_back(e.Get());
  }
  *aResult = NS_NewArrayEnumerator(std::move(items)).take();
  return NS_OK;
}

NS_IMETHODIMP nsArray::AppendElement(nsISupports* aElement, bool aWeak) {
  Element e;
  nsresult rv = MakeElement(aElement, aWeak, e);
  if (NS_FAILED(rv)) return rv;
  std::lock_guard<std::mutex> guard(mLock);
  mElements.push_back(std::move(e));
  return NS_OK;
}

NS_IMETHODIMP nsArray::RemoveElementAt(uint32_t aIndex) {
  Element removed;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  if (aIndex >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  removed = std::move(mElements[aIndex]);
  mElements.erase(mElements.begin() + aIndex);
  return NS_OK;
}

NS_IMETHODIMP nsArray::InsertElementAt(nsISupports* aElement, uint32_t aIndex, bool aWeak) {
  Element e;
  nsresult rv = MakeElement(aElement, aWeak, e);
  if (NS_FAILED(rv)) return rv;
  std::lock_guard<std::mutex> guard(mLock);
  // An index equal to the length is valid and appends: with 3 elements, 3 works and 4 fails.
  if (aIndex > mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  mElements.insert(mElements.begin() + aIndex, std::move(e));
  return NS_OK;
}

NS_IMETHODIMP nsArray::ReplaceElementAt(nsISupports* aElement, uint32_t aIndex, bool aWeak) {
  Element e;
  nsresult rv = MakeElement(aElement, aWeak, e);
  if (NS_FAILED(rv)) return rv;
  std::lock_guard<std::mutex> guard(mLock);
  // Growing by more than one would need filler elements from a caller's typo.
  if (aIndex > mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  if (aIndex == mElements.size())
    mElements.push_back(std::move(e));
  else
    std::swap(mElements[aIndex], e);  // the old element dies with e, after the lock
  return NS_OK;
}

NS_IMETHODIMP nsArray::Clear() {
  // Releasing an object can run its destructor, which may call back into this array and would then
  // block on mLock.
  std::vector<Element> old;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  old.swap(mElements);
  return NS_OK;
}
