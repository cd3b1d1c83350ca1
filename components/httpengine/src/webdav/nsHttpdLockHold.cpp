/*
 * Raises the use count of each lock on construction and hands the same list back to the provider
 * on destruction.
 */
#include "webdav/nsHttpdLockHold.h"

#include "webdav/nsHttpdLockProvider.h"

NS_IMPL_ISUPPORTS0(nsHttpdLockHold)

nsHttpdLockHold::nsHttpdLockHold(nsHttpdLockProvider* aProvider,
                                 std::vector<RefPtr<nsHttpdLockToken>> aLocks)
    : mProvider(aProvider), mLocks(std::move(aLocks)) {
  for (auto& lock : mLocks) lock->RaiseUseCount();
}

nsHttpdLockHold::~nsHttpdLockHold() { mProvider->ReleaseHold(mLocks); }
