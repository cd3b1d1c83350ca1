// Weak references that are safe on any thread: the last strong Release and
// QueryReferent are serialised by the reference's lock, so a weak reference
// either yields a live object with a new strong reference or fails.
#ifndef VEMTO_NSWEAKREFERENCE_H
#define VEMTO_NSWEAKREFERENCE_H

#include <atomic>
#include <mutex>

#include "nsCOMPtr.h"
#include "nsIWeakReference.h"

namespace vemto::detail {

// Shared between the object and its weak references; outlives whichever goes first.
class WeakLink {
 public:
  explicit WeakLink(nsISupports* referent) : mReferent(referent) {}
  void AddRef() { ++mCount; }
  void Release() {
    if (--mCount == 0) delete this;
  }
  std::mutex mLock;
  nsISupports* mReferent;  // cleared, under mLock, when the object's last reference goes

 private:
  std::atomic<int> mCount{0};
};

}  // namespace vemto::detail

class nsSupportsWeakReference : public nsISupportsWeakReference {
 public:
  NS_IMETHOD GetWeakReference(nsIWeakReference** aResult) override;

  // Used by NS_IMPL_RELEASE through vemto::detail::DecrementForRelease.
  template <class Count>
  nsrefcnt NS_DecrementForRelease(Count& count) {
    nsrefcnt current = count.get();
    while (current > 1) {
      if (count.compareExchange(current, current - 1)) return current - 1;
    }
    vemto::detail::WeakLink* link = mLink.load(std::memory_order_acquire);
    if (!link) return --count;
    std::lock_guard<std::mutex> guard(link->mLock);
    nsrefcnt left = --count;
    if (left == 0) link->mReferent = nullptr;
    return left;
  }

 protected:
  nsSupportsWeakReference() = default;
  ~nsSupportsWeakReference();
  // Drops every weak reference early (they fail from now on).
  void ClearWeakReferences();

 private:
  std::atomic<vemto::detail::WeakLink*> mLink{nullptr};
};

// The utility library's name for the same thread-safe mixin.
typedef nsSupportsWeakReference nsThreadSafeSupportsWeakReference;

class nsQueryReferent final : public nsCOMPtr_helper {
 public:
  nsQueryReferent(nsIWeakReference* weak, nsresult* error) : mWeakPtr(weak), mErrorPtr(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override;

 private:
  nsIWeakReference* mWeakPtr;
  nsresult* mErrorPtr;
};

inline nsQueryReferent do_QueryReferent(nsIWeakReference* weak, nsresult* error = nullptr) {
  return nsQueryReferent(weak, error);
}

// A weak reference to any object that supports them, or nullptr.
already_AddRefed<nsIWeakReference> NS_GetWeakReference(nsISupports* object,
                                                       nsresult* error = nullptr);
inline already_AddRefed<nsIWeakReference> do_GetWeakReference(nsISupports* object,
                                                              nsresult* error = nullptr) {
  return NS_GetWeakReference(object, error);
}

#endif
