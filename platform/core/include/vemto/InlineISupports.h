// The whole thread-safe nsISupports of a class template, defined inside the
// class: NS_IMPL_ISUPPORTS defines the members outside it, where a
// template's arguments get in the way. The first interface listed also
// answers nsISupports.
#ifndef VEMTO_INLINEISUPPORTS_H
#define VEMTO_INLINEISUPPORTS_H

#include "nsISupportsImpl.h"

// Release works from the local count_, because once the count has dropped another thread may
// release the last reference and delete the object, so no member is read after that unless the
// count came to 0. With two references held, the first Release answers 1 and leaves the object
// alone, and the second gets 0 and deletes it. stabilizeForDeletion comes before the delete so
// that a destructor that briefly takes and drops a reference to its own object does not delete it
// twice. Objects must therefore come from new. The macro ends in public access, so members
// declared after it are public until the class says otherwise.
#define NS_DECL_THREADSAFE_ISUPPORTS_INLINE(_class, ...)                                     \
 public:                                                                                     \
  NS_IMETHOD QueryInterface(const nsIID& aIID, void** aInstancePtr) override {               \
    return vemto::detail::QueryInterfaceImpl<_class, __VA_ARGS__>(this, aIID, aInstancePtr); \
  }                                                                                          \
  NS_IMETHOD_(MozExternalRefCountType) AddRef() override { return ++mRefCnt; }               \
  NS_IMETHOD_(MozExternalRefCountType) Release() override {                                  \
    nsrefcnt count_ = vemto::detail::DecrementForRelease(this, mRefCnt);                     \
    if (count_ == 0) {                                                                       \
      mRefCnt.stabilizeForDeletion();                                                        \
      delete this;                                                                           \
    }                                                                                        \
    return count_;                                                                           \
  }                                                                                          \
                                                                                             \
 protected:                                                                                  \
  ::ThreadSafeAutoRefCnt mRefCnt;                                                            \
                                                                                             \
 public:

#endif
