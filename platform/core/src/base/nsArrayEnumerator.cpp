/*
 * Wraps a vector of interface pointers as a one-pass enumerator: the factory moves the vector into
 * a refcounted object whose cursor only advances, and GetNext fails once it reaches the end.
 */
#include "nsArrayEnumerator.h"

namespace {

class nsSimpleArrayEnumerator final : public nsISimpleEnumerator {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISIMPLEENUMERATOR

  explicit nsSimpleArrayEnumerator(std::vector<nsCOMPtr<nsISupports>> items)
      : mItems(std::move(items)) {}

 private:
  ~nsSimpleArrayEnumerator() = default;
  std::vector<nsCOMPtr<nsISupports>> mItems;
  size_t mNext = 0;
};

NS_IMPL_ISUPPORTS(nsSimpleArrayEnumerator, nsISimpleEnumerator)

NS_IMETHODIMP nsSimpleArrayEnumerator::HasMoreElements(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = mNext < mItems.size();
  return NS_OK;
}

NS_IMETHODIMP nsSimpleArrayEnumerator::GetNext(nsISupports** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (mNext >= mItems.size()) return NS_ERROR_FAILURE;
  // The copy adds a reference and forget hands it to the caller, so the vector keeps its own until
  // the enumerator dies.
  nsCOMPtr<nsISupports> item = mItems[mNext++];
  item.forget(aResult);
  return NS_OK;
}

}  // namespace

already_AddRefed<nsISimpleEnumerator> NS_NewArrayEnumerator(
    std::vector<nsCOMPtr<nsISupports>> items) {
  nsCOMPtr<nsISimpleEnumerator> e = new nsSimpleArrayEnumerator(std::move(items));
  return e.forget();
}
