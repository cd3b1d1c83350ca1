// The server's side of connections that wait without a worker: parking a
// kept-alive connection in the idle poller between requests, handing it to
// a worker when its next request is there, and the queue of connections
// that found every worker busy.
#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "Log4Sequence.h"
#include "idle/IdlePoller.h"
#include "server/nsWebserver.h"
#include "server/nsWebserverRunnable.h"
#include "server/nsWebserverTCPData.h"
#include "server/nsWebserverThreadData.h"

namespace {

// The most connections that may wait without a worker, whatever the
// descriptor limit: each keeps its buffers (a TLS one, its session and
// records, some 30 KiB), so the count bounds memory as well as descriptors.
constexpr size_t kMaxBudget = 1024;

}  // namespace

size_t nsWebserver::ConnectionBudget() {
  static const size_t budget = [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxBudget;
    return std::clamp<size_t>(size_t(limit.rlim_cur) / 4, 16, kMaxBudget);
  }();
  return budget;
}

bool nsWebserver::CanPark() {
  // Asked for every request: counts read without the monitor, a connection
  // more or less at the edge of the budget does no harm.
  return mParkedCount.load(std::memory_order_relaxed) +
             mJobsWaitingCount.load(std::memory_order_relaxed) <
         ConnectionBudget();
}

void nsWebserver::ParkJob(nsWebserverRunnable* aJob, const vemto::webserver::ParkTerms& aTerms) {
  RefPtr<nsWebserverRunnable> job = aJob;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    // Stopped meanwhile (the server, or this connection's provider): the
    // stop closed what it knew of, and this one goes the same way.
    const bool open = mStarted && mTCPProviders.count(aJob->Port());
    if (open && !mPoller) {
      mPoller = std::make_unique<vemto::webserver::IdlePoller>(
          [this](RefPtr<nsWebserverRunnable> aReady, uint16_t aPort) {
            ResumeParked(aReady, aPort);
          },
          mParkedCount);
    }
    if (open) {
      switch (mPoller->Park(aJob, aJob->Port(), aTerms)) {
        case vemto::webserver::Parking::Watched:
          return;
        case vemto::webserver::Parking::NoBodyBudget:
          // Its body is read as it comes, on the worker it gets now.
          ResumeParked(aJob, aJob->Port());
          return;
        case vemto::webserver::Parking::Refused:
          break;
      }
    }
  }
  job->CloseConnection();
}

void nsWebserver::CountBudgetClose() { mBudgetCloses.Count(); }

void nsWebserver::TellBudgetCloses(uint64_t aClosed) {
  LOG4_WARN(mLogger,
            "closed %llu idle keep-alive connections: %zu connections may wait without a worker",
            static_cast<unsigned long long>(aClosed), ConnectionBudget());
}

void nsWebserver::ResumeParked(nsWebserverRunnable* aJob, uint16_t aPort) {
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    // A stop may be under way: it closes the connections it knows of, and
    // this one is no longer among them.
    if (mStarted && mTCPProviders.count(aPort)) {
      // Queued first, then the workers on their way counted: a worker that
      // begins meanwhile sees the queue (WorkerStarted), so one of the two
      // always wakes a worker for it.
      mJobsWaitingForWorker.emplace_back(aJob, aPort);
      mJobsWaitingCount = mJobsWaitingForWorker.size();
      if (!mWorkersStarting) DispatchWaitingJobLocked();
      return;
    }
  }
  aJob->CloseConnection();
}

bool nsWebserver::QueueForWorkerLocked(nsWebserverRunnable* aJob, uint16_t aPort) {
  if (mParkedCount + mJobsWaitingForWorker.size() >= ConnectionBudget()) return false;
  mJobsWaitingForWorker.emplace_back(aJob, aPort);
  mJobsWaitingCount = mJobsWaitingForWorker.size();
  return true;
}

void nsWebserver::DispatchWaitingJobLocked() {
  if (mJobsWaitingForWorker.empty()) return;
  auto [job, port] = std::move(mJobsWaitingForWorker.front());
  mJobsWaitingForWorker.pop_front();
  mJobsWaitingCount = mJobsWaitingForWorker.size();
  // Every worker busy: it goes back to the end of the queue (DispatchJob)
  // and waits for the first worker that ends its job.
  if (NS_FAILED(DispatchJob(job, port))) job->CloseConnection();
}

void nsWebserver::WorkerStarted() {
  --mWorkersStarting;
  if (!mJobsWaitingCount) return;
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  if (!mWorkersStarting) DispatchWaitingJobLocked();
}

void nsWebserver::TakeReadyParkedLocked() {
  if (!mPoller || !mStarted) return;
  std::vector<std::pair<RefPtr<nsWebserverRunnable>, uint16_t>> ready;
  mPoller->TakeReady(ready);
  for (auto& [job, port] : ready) {
    if (!mTCPProviders.count(port)) {
      job->CloseConnection();  // its listener stopped
      continue;
    }
    mJobsWaitingForWorker.emplace_back(std::move(job), port);
  }
  mJobsWaitingCount = mJobsWaitingForWorker.size();
}

already_AddRefed<nsWebserverRunnable> nsWebserver::TakeNextJob(nsIThread* aWorker,
                                                               nsWebserverRunnable* aEnded) {
  PRThread* key = nullptr;
  if ((mJobsWaitingCount || mParkedCount) && NS_SUCCEEDED(aWorker->GetPRThread(&key))) {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    ThreadTable* from = nullptr;
    auto found = FindWorkingLocked(key, &from);
    // Only a worker still on its ended job (not stopped, not taken over for
    // another one) takes a new one.
    const bool free = mStarted && from && found->second && found->second->runnable == aEnded;
    // A request that has arrived is served here rather than by a worker
    // woken for it: under load the poller's thread then seldom wakes.
    if (free && mJobsWaitingForWorker.empty()) TakeReadyParkedLocked();
    while (free && !mJobsWaitingForWorker.empty()) {
      auto [next, port] = std::move(mJobsWaitingForWorker.front());
      mJobsWaitingForWorker.pop_front();
      mJobsWaitingCount = mJobsWaitingForWorker.size();
      if (!mTCPProviders.count(port)) {
        next->CloseConnection();  // its listener stopped while it waited
        continue;
      }
      std::unique_ptr<nsWebserverThreadData>& record = found->second;
      record->DropRunnable();
      record->runnable = next;
      record->port = port;
      if (from != &mBusyThreads) {
        mBusyThreads[key] = std::move(record);
        from->erase(found);
      }
      // More were ready at once: another worker for them, unless one is
      // on its way already.
      if (!mWorkersStarting) DispatchWaitingJobLocked();
      return next.forget();
    }
  }
  PutIdleThread(aWorker, aEnded);
  return nullptr;
}

void nsWebserver::CloseWaitingOfPortLocked(uint16_t aPort) {
  if (mPoller) mPoller->CloseOfPort(aPort);
  for (auto it = mJobsWaitingForWorker.begin(); it != mJobsWaitingForWorker.end();) {
    if (it->second != aPort) {
      ++it;
      continue;
    }
    it->first->CloseConnection();
    it = mJobsWaitingForWorker.erase(it);
  }
  mJobsWaitingCount = mJobsWaitingForWorker.size();
}

void nsWebserver::TakeWaitingConnectionsLocked(
    std::unique_ptr<vemto::webserver::IdlePoller>& aPoller,
    std::deque<RefPtr<nsWebserverRunnable>>& aJobs) {
  aPoller = std::move(mPoller);
  for (auto& [job, port] : mJobsWaitingForWorker) aJobs.push_back(std::move(job));
  mJobsWaitingForWorker.clear();
  mJobsWaitingCount = 0;
}
