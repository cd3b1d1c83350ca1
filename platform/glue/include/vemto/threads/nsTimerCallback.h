// A deferred call: derive from nsTimerCallback, put the work in Notify(),
// hand an instance to NS_InvokeLater and forget it. The call runs once on
// the target thread after the delay; Cleanup follows with Notify's result.
#ifndef VEMTO_THREADS_NSTIMERCALLBACK_H
#define VEMTO_THREADS_NSTIMERCALLBACK_H

#include "nsIEventTarget.h"
#include "nsITimer.h"
#include "nsITimerCallback.h"

namespace vemto::threads {

class nsTimerCallback : public nsITimerCallback {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // The deferred work (nsITimerCallback::Notify), on the target thread.
  NS_IMETHOD Notify(nsITimer* timer) override = 0;

  // Called once, on the target thread, after the last Notify with its
  // result; or with the failure when the call could not be armed, and with
  // NS_ERROR_ABORT when it was dropped unrun (at shutdown).
  virtual void Cleanup(nsresult /*rv*/) {}

 protected:
  virtual ~nsTimerCallback() = default;
};

// Arms a timer on `target` (the main thread when null) that calls
// callback->Notify after delayMs and keeps the callback alive until then.
// type is an nsITimer type: a one-shot calls it once; a repeating call
// continues until Notify fails. Takes a reference of its own, so a callback
// nobody holds is fine; it is released after Cleanup.
nsresult NS_InvokeLater(nsTimerCallback* callback, nsIEventTarget* target, uint32_t type,
                        uint32_t delayMs);

}  // namespace vemto::threads

#endif
