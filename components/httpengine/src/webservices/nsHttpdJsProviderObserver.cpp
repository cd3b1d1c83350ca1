/*
 * A worker sleeps in Wait until another thread delivers through OnResult; mLock guards the shared
 * answer and mAnswered is what the sleeper rechecks. The first answer stands, and its result can
 * be collected once.
 */
#include "webservices/nsHttpdJsProviderObserver.h"

#include <algorithm>

#include "Log4Sequence.h"

#include "nsIClassInfo.h"
#include "nsIHttpdWebservices.h"
#include "prinrval.h"
#include "vemto/ClassInfo.h"
#include "vemto/Clock.h"
#include "vemto/VariantUtils.h"

NS_IMPL_CLASSINFO_WITHOUT_CID(nsHttpdJsProviderObserver, "HttpdJsProviderObserver",
                              nsIClassInfo::THREADSAFE, nsIWebserverJsProviderObserver)

NS_IMPL_ISUPPORTS_CI(nsHttpdJsProviderObserver, nsIWebserverJsProviderObserver)

nsHttpdJsProviderObserver::nsHttpdJsProviderObserver()
    : mLock("nsHttpdJsProviderObserver"), mAnsweredCondition(mLock, "nsHttpdJsProviderObserver") {}

NS_IMETHODIMP nsHttpdJsProviderObserver::OnResult(nsIVariant* aResult, nsresult aStatus) {
  // A result that comes with a failure is not kept; the copy is made
  // outside the lock, so that the waiter never waits on it.
  nsCOMPtr<nsIVariant> copy;
  nsresult code = aStatus;
  // If cloning fails, its code replaces the success, so the waiter sees a failure rather than a
  // missing result.
  if (aResult && NS_SUCCEEDED(aStatus)) code = CloneVariant(aResult, getter_AddRefs(copy));
  mozilla::MutexAutoLock guard(mLock);
  if (mAnswered) return kAlreadyAnswered;
  mResult = NS_SUCCEEDED(code) ? copy : nullptr;
  mStatus = code;
  mAnswered = true;
  mAnsweredCondition.NotifyAll();
  return NS_OK;
}

nsresult nsHttpdJsProviderObserver::Wait(int64_t aMicroseconds, nsIVariant** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Fixed once, so early wake-ups don't lengthen the wait.
  const int64_t deadline = vemto::clock::NowMicroseconds() + aMicroseconds;
  mozilla::MutexAutoLock guard(mLock);
  for (;;) {
    // Tested before the time, so an answer already there wins even at the deadline.
    if (mAnswered) {
      mResult.forget(aResult);
      return mStatus;
    }
    const int64_t left = deadline - vemto::clock::NowMicroseconds();
    if (left <= 0) return NS_ERROR_HTTPD_WEBSERVICES_504;
    // Sleeping releases mLock, letting OnResult in. The cap keeps the 32-bit cast from truncating:
    // 90 s left sleeps at most 60 s, then the loop recomputes.
    mAnsweredCondition.Wait(
        PR_MicrosecondsToInterval(uint32_t(std::min<int64_t>(left, 60'000'000))));
  }
}
