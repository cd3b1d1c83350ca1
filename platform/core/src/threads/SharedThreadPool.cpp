// "@vemto/vemtothreadpool;1": a few worker threads sharing one queue, for
// blocking work that must stay off the main thread. Each worker is a full
// nsIThread (GetCurrentThread works there); an idle worker takes the pool's
// events. Created on first request; joined at core shutdown.
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nsIEventTarget.h"
#include "nsThreadUtils.h"
#include "threads/ThreadImpl.h"
#include "vemto/BuiltinClasses.h"

namespace vemto::services {

namespace {

using core::EventDomain;
using core::ThreadImpl;

constexpr nsCID kSharedThreadPoolCID = NS_VEMTOTHREADPOOL_CID;

class SharedThreadPool final : public nsIEventTarget {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIEVENTTARGET

  nsresult Start(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      RefPtr<ThreadImpl> worker;
      std::string name = "vemto-pool-" + std::to_string(i);
      nsresult rv = ThreadImpl::Create(name.c_str(), nullptr, 0, mDomain, getter_AddRefs(worker));
      if (NS_FAILED(rv)) return rv;
      mWorkers.push_back(worker);
    }
    return NS_OK;
  }

  // Takes no new events; the workers run what is queued, then are joined.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> guard(mDomain->mutex);
      mDomain->sharedClosed = true;
    }
    for (auto& worker : mWorkers) worker->Shutdown();
    mWorkers.clear();
  }

 private:
  ~SharedThreadPool() = default;

  nsresult Put(nsIRunnable* event) {
    {
      std::lock_guard<std::mutex> guard(mDomain->mutex);
      if (mDomain->sharedClosed) return NS_ERROR_UNEXPECTED;
      mDomain->shared.emplace_back(event);
    }
    // Every waiter on this signal is a worker, and any of them may take it.
    mDomain->wakeup.notify_one();
    return NS_OK;
  }

  bool OnWorker() const {
    ThreadImpl* current = ThreadImpl::Current();
    return current && current->SharesDomain() && current->Domain() == mDomain;
  }

  const std::shared_ptr<EventDomain> mDomain = std::make_shared<EventDomain>();
  std::vector<RefPtr<ThreadImpl>> mWorkers;
};

NS_IMPL_ISUPPORTS(SharedThreadPool, nsIEventTarget)

NS_IMETHODIMP SharedThreadPool::Dispatch(nsIRunnable* event, uint32_t flags) {
  if (!event) return NS_ERROR_INVALID_ARG;
  if (flags & DISPATCH_SYNC) {
    // A worker waiting for the pool could wait for itself: run it here.
    if (OnWorker()) return event->Run();
    return core::DispatchSyncAndWait(event, [this](nsIRunnable* wrapped) { return Put(wrapped); });
  }
  return Put(event);
}

NS_IMETHODIMP SharedThreadPool::IsOnCurrentThread(bool* result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = OnWorker();
  return NS_OK;
}

std::mutex gLock;
RefPtr<SharedThreadPool> gPool;
bool gAllowed = false;  // between Startup and Shutdown

unsigned WorkerCount() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 2u, 4u);
}

nsresult SharedThreadPoolConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  RefPtr<SharedThreadPool> pool;
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (!gAllowed) return NS_ERROR_ILLEGAL_DURING_SHUTDOWN;
    if (!gPool) {
      RefPtr<SharedThreadPool> fresh = new SharedThreadPool();
      const nsresult rv = fresh->Start(WorkerCount());
      if (NS_FAILED(rv)) {
        fresh->Shutdown();  // joins the workers that did start
        return rv;          // the next request tries again
      }
      gPool = fresh;
    }
    pool = gPool;
  }
  return pool->QueryInterface(iid, result);
}

void StartPool() {
  std::lock_guard<std::mutex> guard(gLock);
  gAllowed = true;
}

void StopPool() {
  RefPtr<SharedThreadPool> pool;
  {
    std::lock_guard<std::mutex> guard(gLock);
    gAllowed = false;
    pool = std::move(gPool);
  }
  if (pool) pool->Shutdown();
}

VEMTO_BUILTIN_LIFECYCLE(StartPool, StopPool);

}  // namespace

VEMTO_BUILTIN_CLASS(kSharedThreadPoolCID, NS_VEMTOTHREADPOOL_CONTRACTID,
                    SharedThreadPoolConstructor);

}  // namespace vemto::services
