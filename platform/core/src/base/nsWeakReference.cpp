/*
 * Implements weak references through a counted link that an object shares with its weak
 * references. GetWeakReference creates the link on first use, and QueryReferent follows it to the
 * object under the link's lock. ClearWeakReferences empties it under the same lock, after which
 * queries fail, though the link itself lasts as long as someone holds it.
 */
#include "nsWeakReference.h"

namespace {

class nsWeakReference final : public nsIWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  explicit nsWeakReference(vemto::detail::WeakLink* link) : mLink(link) { mLink->AddRef(); }

  NS_IMETHOD QueryReferent(const nsIID& aIID, void** aResult) override {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    *aResult = nullptr;
    std::lock_guard<std::mutex> guard(mLink->mLock);
    // While the link still names the object, its count is above zero: the
    // last Release clears the link under this same lock.
    if (!mLink->mReferent) return NS_ERROR_NULL_POINTER;
    // Called with the lock still held, so the link cannot be cleared between the test above and
    // the caller getting its strong reference.
    return mLink->mReferent->QueryInterface(aIID, aResult);
  }

 private:
  ~nsWeakReference() { mLink->Release(); }
  vemto::detail::WeakLink* mLink;
};

NS_IMPL_ISUPPORTS(nsWeakReference, nsIWeakReference)

}  // namespace

NS_IMETHODIMP nsSupportsWeakReference::GetWeakReference(nsIWeakReference** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  vemto::detail::WeakLink* link = mLink.load(std::memory_order_acquire);
  if (!link) {
    auto* fresh = new vemto::detail::WeakLink(static_cast<nsISupportsWeakReference*>(this));
    fresh->AddRef();  // the object's own hold on the link
    // Two threads may both find no link and build one. Only one is published, so all weak
    // references share the link that ClearWeakReferences will empty.
    if (mLink.compare_exchange_strong(link, fresh, std::memory_order_acq_rel)) {
      link = fresh;
    } else {
      fresh->Release();  // another thread won; `link` now holds its link
    }
  }
  nsCOMPtr<nsIWeakReference> ref = new nsWeakReference(link);
  ref.forget(aResult);
  return NS_OK;
}

void nsSupportsWeakReference::ClearWeakReferences() {
  // Taking the pointer out in one step makes a repeated call, such as the destructor's, find null
  // and do nothing.
  vemto::detail::WeakLink* link = mLink.exchange(nullptr, std::memory_order_acq_rel);
  if (!link) return;
  {
    std::lock_guard<std::mutex> guard(link->mLock);
    link->mReferent = nullptr;
  }
  // Outside the guard's scope, because this may destroy the link along with its mutex.
  link->Release();
}

nsSupportsWeakReference::~nsSupportsWeakReference() { ClearWeakReferences(); }

nsresult nsQueryReferent::operator()(const nsIID& iid, void** result) const {
  nsresult rv = mWeakPtr ? mWeakPtr->QueryReferent(iid, result) : NS_ERROR_NULL_POINTER;
  if (NS_FAILED(rv)) *result = nullptr;
  if (mErrorPtr) *mErrorPtr = rv;
  return rv;
}

already_AddRefed<nsIWeakReference> NS_GetWeakReference(nsISupports* object, nsresult* error) {
  nsresult rv = NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIWeakReference> weak;
  if (object) {
    // The query writes its own error to rv, which is what the caller sees if the object does not
    // support weak references.
    nsCOMPtr<nsISupportsWeakReference> source = do_QueryInterface(object, &rv);
    if (source) rv = source->GetWeakReference(getter_AddRefs(weak));
  }
  if (error) *error = rv;
  return weak.forget();
}
