// The server's worker-thread pool: idle, busy and waiting workers keyed by
// their NSPR thread, all guarded by the server's monitor.
#include <atomic>
#include <utility>

#include "Log4Sequence.h"
#include "nsIAppStartup.h"
#include "nsIEventTarget.h"
#include "nsThreadUtils.h"
#include "server/nsWebserver.h"
#include "server/nsWebserverRunnable.h"
#include "server/nsWebserverThreadData.h"

nsWebserverThreadData::nsWebserverThreadData() = default;

nsWebserverThreadData::~nsWebserverThreadData() {
  DropRunnable();
  vemto::webserver::ShutdownThreadLater(thread.forget());
}

void nsWebserverThreadData::DropRunnable() {
  if (RefPtr<nsWebserverRunnable> job = std::move(runnable)) job->CloseConnection();
}

namespace vemto::webserver {

void ShutdownThreadLater(already_AddRefed<nsIThread> aThread) {
  nsCOMPtr<nsIThread> thread = std::move(aThread);
  if (!thread) return;
  bool shuttingDown = true;
  nsCOMPtr<nsIAppStartup> startup = do_GetService("@mozilla.org/toolkit/app-startup;1");
  if (!startup || NS_FAILED(startup->GetShuttingDown(&shuttingDown))) shuttingDown = true;

  nsCOMPtr<nsIRunnable> shutdown =
      NS_NewRunnableFunction("nsWebserver::ShutdownThread", [thread] { thread->Shutdown(); });
  if (!shuttingDown) {
    nsCOMPtr<nsIEventTarget> pool = do_GetService("@vemto/vemtothreadpool;1");
    if (pool && NS_SUCCEEDED(pool->Dispatch(shutdown, NS_DISPATCH_NORMAL))) return;
  }
  NS_DispatchToMainThread(shutdown);
}

namespace {

nsresult MakeSystemThread(nsIThread** aThread) {
  return NS_NewNamedThread("webserver", aThread, nullptr, nsWebserver::kWorkerStackSize);
}

std::atomic<WorkerMaker> sWorkerMaker{MakeSystemThread};

}  // namespace

nsresult MakeWorkerThread(nsIThread** aThread) { return sWorkerMaker.load()(aThread); }

void SetWorkerMaker(WorkerMaker aMaker) { sWorkerMaker = aMaker ? aMaker : MakeSystemThread; }

}  // namespace vemto::webserver

nsCOMPtr<nsIWebserverConfigurator> nsWebserver::Configurator() {
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  return mConfigurator;
}

nsresult nsWebserver::CreateIdleWorkersLocked(uint16_t aCount) {
  for (uint16_t i = 0; i < aCount; ++i) {
    auto data = std::make_unique<nsWebserverThreadData>();
    nsresult rv = vemto::webserver::MakeWorkerThread(getter_AddRefs(data->thread));
    NS_ENSURE_SUCCESS(rv, rv);
    PRThread* key = nullptr;
    rv = data->thread->GetPRThread(&key);
    NS_ENSURE_SUCCESS(rv, rv);
    mIdleThreads[key] = std::move(data);
  }
  return NS_OK;
}

NS_IMETHODIMP nsWebserver::GetLoadPercent(uint16_t* aLoad) {
  NS_ENSURE_ARG_POINTER(aLoad);
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  size_t inUse = mBusyThreads.size() + mWaitingThreads.size();
  // Gone after the shutdown topics: there is no maximum to measure against.
  NS_ENSURE_TRUE(mConfigurator, NS_ERROR_NOT_AVAILABLE);
  uint16_t maximum = 0;
  nsresult rv = mConfigurator->GetMaxThreads(&maximum);
  NS_ENSURE_SUCCESS(rv, rv);
  *aLoad = uint16_t(inUse * 100 / maximum);
  return NS_OK;
}

NS_IMETHODIMP nsWebserver::SetThreadStatus(uint16_t aStatus) {
  if (aStatus != THREAD_BUSY && aStatus != THREAD_WAITING) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIThread> current;
  nsresult rv = NS_GetCurrentThread(getter_AddRefs(current));
  NS_ENSURE_SUCCESS(rv, rv);
  PRThread* key = nullptr;
  rv = current->GetPRThread(&key);
  NS_ENSURE_SUCCESS(rv, rv);

  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  ThreadTable& target = aStatus == THREAD_BUSY ? mBusyThreads : mWaitingThreads;
  ThreadTable* sources[] = {aStatus == THREAD_BUSY ? &mWaitingThreads : &mBusyThreads,
                            &mIdleThreads};
  for (ThreadTable* source : sources) {
    auto found = source->find(key);
    if (found == source->end()) continue;
    target[key] = std::move(found->second);
    source->erase(found);
    break;
  }
  // A thread outside the pool, or already in the target, stays where it is.
  return NS_OK;
}

nsresult nsWebserver::GetIdleThread(std::unique_ptr<nsWebserverThreadData>& aData, bool* aFull) {
  if (aFull) *aFull = false;
  if (aData) {
    // Left from an attempt whose post failed: its thread is retired when the
    // record is replaced.
    aData->runnable = nullptr;
    aData->port = 0;
  }
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  for (auto it = mIdleThreads.begin(); it != mIdleThreads.end();) {
    std::unique_ptr<nsWebserverThreadData> record = std::move(it->second);
    it = mIdleThreads.erase(it);
    if (record) {
      aData = std::move(record);
      return NS_OK;
    }
  }

  NS_ENSURE_TRUE(mConfigurator, NS_ERROR_NOT_AVAILABLE);
  uint16_t maximum = 0;
  nsresult rv = mConfigurator->GetMaxThreads(&maximum);
  NS_ENSURE_SUCCESS(rv, rv);

  if (mBusyThreads.size() + mWaitingThreads.size() < maximum) {
    auto record = std::make_unique<nsWebserverThreadData>();
    rv = vemto::webserver::MakeWorkerThread(getter_AddRefs(record->thread));
    if (NS_SUCCEEDED(rv)) {
      aData = std::move(record);
      return NS_OK;
    }
    // No thread can start now (the process's limits): the connection is
    // served as when every worker is busy, by a worker that waits or that
    // comes back; the next connection tries to start one again. Without
    // any worker to come back it is refused.
    if (mBusyThreads.empty() && mWaitingThreads.empty()) return rv;
  }

  // Full: a worker that only waits for the next request on a kept-alive
  // connection serves better for a new client than a refusal. A connection
  // waits on its worker only where too many wait without one already.
  for (auto it = mWaitingThreads.begin(); it != mWaitingThreads.end();) {
    std::unique_ptr<nsWebserverThreadData> record = std::move(it->second);
    it = mWaitingThreads.erase(it);
    if (!record) continue;
    if (record->runnable) CountBudgetClose();
    record->DropRunnable();
    aData = std::move(record);
    return NS_OK;
  }
  if (aFull) *aFull = true;
  return NS_ERROR_FAILURE;
}

nsWebserver::ThreadTable::iterator nsWebserver::FindWorkingLocked(PRThread* aKey,
                                                                  ThreadTable** aFrom) {
  for (ThreadTable* table : {&mWaitingThreads, &mBusyThreads}) {
    auto found = table->find(aKey);
    if (found != table->end()) {
      *aFrom = table;
      return found;
    }
  }
  *aFrom = nullptr;
  return mBusyThreads.end();
}

nsresult nsWebserver::PutIdleThread(nsIThread* aThread, nsWebserverRunnable* aRunnable) {
  NS_ENSURE_ARG_POINTER(aThread);
  PRThread* key = nullptr;
  nsresult rv = aThread->GetPRThread(&key);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without the limit no worker is kept, but the record still goes below:
  // the thread retires with its record, and only with it.
  nsCOMPtr<nsIWebserverConfigurator> configurator = Configurator();
  uint16_t idleLimit = 0;
  nsresult limitRv =
      configurator ? configurator->GetMaxIdleThreads(&idleLimit) : NS_ERROR_NOT_AVAILABLE;

  // Destroyed after the monitor is left is no better: records are destroyed
  // under it everywhere, and destroying one only posts the thread's end.
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  ThreadTable* from = nullptr;
  auto found = FindWorkingLocked(key, &from);
  if (!from) {
    // Gone with a stop, which retired the thread with its record.
    return mIdleThreads.count(key) ? NS_OK : NS_ERROR_FAILURE;
  }
  if (found->second && found->second->runnable && found->second->runnable != aRunnable) {
    // Taken over for a new job while this one was ending: the new job is
    // already queued behind it on the same thread.
    return NS_OK;
  }
  std::unique_ptr<nsWebserverThreadData> record = std::move(found->second);
  from->erase(found);
  if (record) {
    record->DropRunnable();
    record->port = 0;
  }
  // A stopped server keeps no worker (a stop racing a hand-off may have
  // filed this one after it emptied the tables).
  if (!mStarted) return NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(limitRv, limitRv);
  if (mIdleThreads.size() < idleLimit) {
    mIdleThreads[key] = std::move(record);
  }
  // Otherwise the record goes here, retiring its thread after this job.
  //
  // A connection may have found every worker busy after this one looked
  // at the queue (TakeNextJob, without the monitor) and before it became
  // idle: it is not left waiting for the next worker to end a job.
  if (!mWorkersStarting) DispatchWaitingJobLocked();
  return NS_OK;
}
