// Threads and dispatch: the main thread's event loop, worker threads with
// their own queues, and small runnables made from functions.
#ifndef VEMTO_NSTHREADUTILS_H
#define VEMTO_NSTHREADUTILS_H

#include <functional>
#include <utility>

#include "mozilla/AlreadyAddRefed.h"
#include "nsIEventTarget.h"
#include "nsIRunnable.h"
#include "nsIThread.h"
#include "nscore.h"

#define NS_DISPATCH_NORMAL (nsIEventTarget::DISPATCH_NORMAL)
#define NS_DISPATCH_SYNC (nsIEventTarget::DISPATCH_SYNC)

// The main thread is the thread that called vemto::core::Startup().
bool NS_IsMainThread();
nsresult NS_GetMainThread(nsIThread** result);
// Works on the main thread, on threads made here and on pool threads; any
// other thread gets a wrapper on first request (it can be dispatched to, and
// runs its events when it calls NS_ProcessNextEvent).
nsresult NS_GetCurrentThread(nsIThread** result);

nsresult NS_DispatchToMainThread(nsIRunnable* event, uint32_t flags = NS_DISPATCH_NORMAL);
nsresult NS_DispatchToMainThread(already_AddRefed<nsIRunnable>&& event,
                                 uint32_t flags = NS_DISPATCH_NORMAL);
nsresult NS_DispatchToCurrentThread(nsIRunnable* event);

already_AddRefed<nsIRunnable> NS_NewRunnableFunction(const char* name, std::function<void()> fn);

// Runs one event of `thread` (the current thread when nullptr), waiting for
// one if mayWait; returns whether an event ran. Only on that thread itself.
bool NS_ProcessNextEvent(nsIThread* thread = nullptr, bool mayWait = true);
// Runs the events queued now, without waiting.
nsresult NS_ProcessPendingEvents(nsIThread* thread);

nsresult NS_NewThread(nsIThread** result, nsIRunnable* initialEvent = nullptr,
                      uint32_t stackSize = 0);
// The name is given to the NSPR thread and shows in debuggers (first 15 bytes).
nsresult NS_NewNamedThread(const char* name, nsIThread** result,
                           nsIRunnable* initialEvent = nullptr, uint32_t stackSize = 0);

namespace mozilla {

// A base class for runnables: thread-safe reference count and a name for
// diagnostics; derived classes override Run().
class Runnable : public nsIRunnable {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  explicit Runnable(const char* name = "Runnable") : mName(name ? name : "") {}
  NS_IMETHOD Run() override = 0;
  const char* Name() const { return mName; }

 protected:
  virtual ~Runnable() = default;

 private:
  const char* mName;  // a string literal; never freed
};

}  // namespace mozilla

#endif
