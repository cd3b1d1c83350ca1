// One session: a thread-safe property bag found again by its identifier,
// with the time of its last use for expiry. Made only by the session
// manager, which also keeps its identifier and time stamp up to date.
#ifndef NSWEBSERVERSESSION_H
#define NSWEBSERVERSESSION_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include <prlock.h>

#include "nsCOMPtr.h"
#include "nsIWebserverSession.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsString.h"

// Answered by QueryInterface with the object itself, so that the manager
// can tell its own sessions from any other nsIWebserverSession.
#define NS_WEBSERVERSESSION_IMPL_IID                                               \
  {                                                                                \
    0x4d0f3b57, 0x0b2f, 0x4d8e, { 0x9a, 0x43, 0x61, 0x7c, 0x2e, 0x55, 0x90, 0x1b } \
  }

class nsWebserverSession final : public nsIWebserverSession, public nsIWritablePropertyBag {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_WEBSERVERSESSION_IMPL_IID)
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROPERTYBAG
  NS_DECL_NSIPROPERTYBAG2
  NS_DECL_NSIWRITABLEPROPERTYBAG
  NS_DECL_NSIWRITABLEPROPERTYBAG2
  NS_DECL_NSIWEBSERVERSESSION

  explicit nsWebserverSession(const nsACString& aId);

  // False when the platform could not make the bag; such a session is never registered.
  bool HasBag() const { return mBag != nullptr; }

  // The manager's view. The identifier changes only under the manager's
  // exclusive table lock, but GetId may run at the same time on any thread.
  nsCString Id() const;
  void SetId(const nsACString& aId);
  int64_t LastAccess() const { return mLastAccess.load(std::memory_order_relaxed); }
  void Touch(int64_t aNowMicros) { mLastAccess.store(aNowMicros, std::memory_order_relaxed); }

  // The session behind an interface pointer, when this manager made it.
  static already_AddRefed<nsWebserverSession> FromInterface(nsIWebserverSession* aSession);

 private:
  ~nsWebserverSession();

  nsCOMPtr<nsIWritablePropertyBag2> mBag;
  nsCOMPtr<nsIWritablePropertyBag> mWritableBag;
  std::atomic<int64_t> mLastAccess{0};
  mutable std::mutex mIdLock;
  nsCString mId;
  // The callers' lock (Lock/Unlock), never taken by the session or manager.
  PRLock* mLock;
};

#endif
