/*
 * Runs a callback through an nsITimer, on the given target or on the main thread when none is
 * given. NS_InvokeLater wraps the callback in a DeferredCall, which passes firings on and reports
 * the end through Cleanup. A one-shot timer ends after its first firing, a repeating one when
 * Notify fails.
 */
#include "vemto/threads/nsTimerCallback.h"

#include <atomic>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsThreadUtils.h"

NS_IMPL_ISUPPORTS(vemto::threads::nsTimerCallback, nsITimerCallback)

namespace vemto::threads {

namespace {

// What the timer holds: forwards to the caller's callback and makes sure
// Cleanup runs exactly once.
class DeferredCall final : public nsITimerCallback {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  DeferredCall(nsTimerCallback* callback, uint32_t type) : mCallback(callback), mType(type) {}

  NS_IMETHOD Notify(nsITimer* timer) override {
    // This local reference keeps the callback alive during the call, even if Finish empties
    // mCallback meanwhile.
    RefPtr<nsTimerCallback> callback = mCallback;
    if (!callback || mFinished.load()) return NS_OK;
    nsresult rv = callback->Notify(timer);
    if (mType == nsITimer::TYPE_ONE_SHOT || NS_FAILED(rv)) {
      if (mType != nsITimer::TYPE_ONE_SHOT && timer) timer->Cancel();
      Finish(rv);
    }
    return rv;
  }

  void Finish(nsresult rv) {
    // The exchange lets only the first caller through to Cleanup.
    if (mFinished.exchange(true)) return;
    RefPtr<nsTimerCallback> callback = std::move(mCallback);
    callback->Cleanup(rv);
  }

 private:
  ~DeferredCall() {
    // Reached unfinished when the last reference goes before a final firing; the callback then
    // hears NS_ERROR_ABORT.
    if (!mFinished.load() && mCallback) mCallback->Cleanup(NS_ERROR_ABORT);
  }

  RefPtr<nsTimerCallback> mCallback;
  const uint32_t mType;
  std::atomic<bool> mFinished{false};
};

NS_IMPL_ISUPPORTS(DeferredCall, nsITimerCallback)

}  // namespace

nsresult NS_InvokeLater(nsTimerCallback* callback, nsIEventTarget* target, uint32_t type,
                        uint32_t delayMs) {
  if (!callback) return NS_ERROR_INVALID_ARG;
  RefPtr<DeferredCall> call = new DeferredCall(callback, type);

  nsCOMPtr<nsIEventTarget> where = target;
  nsresult rv = NS_OK;
  if (!where) {
    nsCOMPtr<nsIThread> main;
    rv = NS_GetMainThread(getter_AddRefs(main));
    where = main;
  }
  nsCOMPtr<nsITimer> timer;
  if (NS_SUCCEEDED(rv)) timer = do_CreateInstance("@mozilla.org/timer;1", &rv);
  if (NS_SUCCEEDED(rv)) rv = timer->SetTarget(where);
  if (NS_SUCCEEDED(rv)) rv = timer->InitWithCallback(call, delayMs, type);
  // On a setup failure Cleanup runs here, before the caller gets the error. A null callback
  // returned earlier, without Cleanup.
  if (NS_FAILED(rv)) call->Finish(rv);
  return rv;
}

}  // namespace vemto::threads
