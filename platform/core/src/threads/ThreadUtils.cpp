// The NS_* thread functions, runnables made from functions, and the main
// thread: the thread that called vemto::core::Startup().
#include <mutex>

#include "nsThreadUtils.h"
#include "threads/ThreadImpl.h"
#include "vemto/BuiltinClasses.h"

NS_IMPL_ISUPPORTS(mozilla::Runnable, nsIRunnable)

namespace vemto::core {

namespace {

std::mutex gMainLock;
RefPtr<ThreadImpl> gMain;
std::atomic<ThreadImpl*> gMainRaw{nullptr};  // for NS_IsMainThread without a lock

void StartMainThread() {
  // A thread that asked for its nsIThread before Startup keeps that object.
  RefPtr<ThreadImpl> main = ThreadImpl::Current();
  if (!main) main = ThreadImpl::AdoptCurrent();
  std::lock_guard<std::mutex> guard(gMainLock);
  gMain = main;
  gMainRaw.store(main.get());
}

void StopMainThread() {
  // Threads nobody shut down are joined first; the main thread keeps
  // running their dispatches to it while it waits.
  ShutdownLeftoverThreads();
  RefPtr<ThreadImpl> main;
  {
    std::lock_guard<std::mutex> guard(gMainLock);
    main = std::move(gMain);
    gMainRaw.store(nullptr);
  }
  if (!main) return;
  // Events run on their own thread; if Shutdown came from elsewhere, the
  // main thread's queued events cannot run and are dropped.
  if (ThreadImpl::Current() == main)
    main->DrainAndClose();
  else
    main->DiscardAndClose();
  ShutdownLeftoverThreads();  // any that those last events started
}

VEMTO_BUILTIN_LIFECYCLE(StartMainThread, StopMainThread);

class FunctionRunnable final : public mozilla::Runnable {
 public:
  FunctionRunnable(const char* name, std::function<void()> fn)
      : Runnable(name), mFunction(std::move(fn)) {}
  NS_IMETHOD Run() override {
    if (mFunction) mFunction();
    return NS_OK;
  }

 private:
  std::function<void()> mFunction;
};

}  // namespace

already_AddRefed<ThreadImpl> GetMainThreadImpl() {
  std::lock_guard<std::mutex> guard(gMainLock);
  return do_AddRef(gMain.get());
}

}  // namespace vemto::core

using vemto::core::ThreadImpl;

bool NS_IsMainThread() {
  ThreadImpl* current = ThreadImpl::Current();
  return current && current == vemto::core::gMainRaw.load();
}

nsresult NS_GetMainThread(nsIThread** result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  RefPtr<ThreadImpl> main = vemto::core::GetMainThreadImpl();
  *result = nullptr;
  if (!main) return NS_ERROR_NOT_INITIALIZED;
  main.forget(result);
  return NS_OK;
}

nsresult NS_GetCurrentThread(nsIThread** result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  RefPtr<ThreadImpl> current = ThreadImpl::Current();
  if (!current) current = ThreadImpl::AdoptCurrent();
  current.forget(result);
  return NS_OK;
}

nsresult NS_DispatchToMainThread(nsIRunnable* event, uint32_t flags) {
  nsCOMPtr<nsIRunnable> owned(event);  // released here when dispatch fails
  if (!event) return NS_ERROR_INVALID_ARG;
  RefPtr<ThreadImpl> main = vemto::core::GetMainThreadImpl();
  if (!main) return NS_ERROR_UNEXPECTED;
  return main->Dispatch(event, flags);
}

nsresult NS_DispatchToMainThread(already_AddRefed<nsIRunnable>&& event, uint32_t flags) {
  nsCOMPtr<nsIRunnable> owned(std::move(event));
  return NS_DispatchToMainThread(owned.get(), flags);
}

nsresult NS_DispatchToCurrentThread(nsIRunnable* event) {
  nsCOMPtr<nsIRunnable> owned(event);
  if (!event) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIThread> current;
  nsresult rv = NS_GetCurrentThread(getter_AddRefs(current));
  if (NS_FAILED(rv)) return rv;
  return current->Dispatch(event, NS_DISPATCH_NORMAL);
}

already_AddRefed<nsIRunnable> NS_NewRunnableFunction(const char* name, std::function<void()> fn) {
  RefPtr<nsIRunnable> runnable = new vemto::core::FunctionRunnable(name, std::move(fn));
  return runnable.forget();
}

bool NS_ProcessNextEvent(nsIThread* thread, bool mayWait) {
  nsCOMPtr<nsIThread> target(thread);
  if (!target && NS_FAILED(NS_GetCurrentThread(getter_AddRefs(target)))) return false;
  bool ran = false;
  if (NS_FAILED(target->ProcessNextEvent(mayWait, &ran))) return false;
  return ran;
}

nsresult NS_ProcessPendingEvents(nsIThread* thread) {
  nsCOMPtr<nsIThread> target(thread);
  if (!target) {
    nsresult rv = NS_GetCurrentThread(getter_AddRefs(target));
    if (NS_FAILED(rv)) return rv;
  }
  for (;;) {
    bool ran = false;
    nsresult rv = target->ProcessNextEvent(false, &ran);
    if (NS_FAILED(rv)) return rv;
    if (!ran) return NS_OK;
  }
}

nsresult NS_NewNamedThread(const char* name, nsIThread** result, nsIRunnable* initialEvent,
                           uint32_t stackSize) {
  if (!result) return NS_ERROR_INVALID_ARG;
  RefPtr<ThreadImpl> thread;
  nsresult rv = ThreadImpl::Create(name, initialEvent, stackSize, nullptr, getter_AddRefs(thread));
  if (NS_FAILED(rv)) {
    *result = nullptr;
    return rv;
  }
  thread.forget(result);
  return NS_OK;
}

nsresult NS_NewThread(nsIThread** result, nsIRunnable* initialEvent, uint32_t stackSize) {
  return NS_NewNamedThread(nullptr, result, initialEvent, stackSize);
}
