#include "idle/IdlePoller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "server/nsWebserverRunnable.h"
#include "transport/PollableConnection.h"

namespace vemto::webserver {

namespace {

constexpr int kEventsPerWait = 64;
// Deadlines are checked at least this often; a silent connection may live
// this much past its time.
constexpr int64_t kDeadlineSliceMs = 250;
constexpr uint64_t kWakeId = 0;

// Real time on purpose: these deadlines bound real peers inside epoll_wait,
// which the platform's virtual clock cannot move.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

IdlePoller::IdlePoller(ReadyFunction ready, std::atomic<size_t>& count)
    : mReady(std::move(ready)), mCount(count) {}

IdlePoller::~IdlePoller() {
  std::vector<Outcome> left;
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
    if (mWake >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(mWake, &one, sizeof one);
    }
  }
  if (mThread.joinable()) mThread.join();
  for (auto& [id, entry] : mEntries)
    left.push_back({std::move(entry.job), entry.port, NS_OK, false});
  mEntries.clear();
  mCount = 0;
  if (mEpoll >= 0) close(mEpoll);
  if (mWake >= 0) close(mWake);
  Deliver(left);
}

bool IdlePoller::StartLocked() {
  if (mThread.joinable()) return true;
  if (mEpoll < 0) mEpoll = epoll_create1(EPOLL_CLOEXEC);
  if (mWake < 0) mWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mEpoll < 0 || mWake < 0) return false;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeId;
  if (epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake, &wake) != 0 && errno != EEXIST) return false;
  try {
    mThread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool IdlePoller::Park(nsWebserverRunnable* aJob, uint16_t aPort, uint32_t aIdleMs, uint32_t aHeadMs,
                      bool aWholeHead) {
  PollableConnection* connection = aJob->Pollable();
  const int fd = connection ? connection->PollHandle() : -1;
  if (fd < 0) return false;
  std::lock_guard<std::mutex> guard(mLock);
  if (mStopping || !StartLocked()) return false;
  const uint64_t id = mNextId++;
  Entry& entry = mEntries[id];
  entry.job = aJob;
  entry.fd = fd;
  entry.port = aPort;
  entry.idleDeadline = NowMs() + aIdleMs;
  entry.headMs = aHeadMs;
  entry.wholeHead = aWholeHead;
  ++mCount;
  epoll_event event{};
  // One report at a time: the thread decides before it watches again. A
  // connection handed to a worker stays registered, silenced by the one
  // report: it is watched again with one call, and the kernel forgets it
  // when it is closed.
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = id;
  if (epoll_ctl(mEpoll, EPOLL_CTL_MOD, fd, &event) != 0 &&
      (errno != ENOENT || epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event) != 0)) {
    Forget(mEntries.find(id));
    return false;
  }
  return true;
}

void IdlePoller::CloseOfPort(uint16_t aPort) {
  std::vector<Outcome> closing;
  {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto it = mEntries.begin(); it != mEntries.end();) {
      if (it->second.port != aPort) {
        ++it;
        continue;
      }
      epoll_ctl(mEpoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
      closing.push_back({std::move(it->second.job), aPort, NS_OK, false});
      Forget(it++);
    }
  }
  Deliver(closing);
}

void IdlePoller::Forget(std::unordered_map<uint64_t, Entry>::iterator aEntry) {
  mEntries.erase(aEntry);
  --mCount;
}

bool IdlePoller::TakeInput(Entry& aEntry, int64_t aNow, std::vector<Outcome>& aOut) {
  bool gotBytes = false;
  const Arrival arrival = aEntry.job->Pollable()->TakeArrived(aEntry.wholeHead, &gotBytes);
  switch (arrival) {
    case Arrival::Ready:
    case Arrival::Full:
      aOut.push_back({std::move(aEntry.job), aEntry.port, NS_OK, true});
      return true;
    case Arrival::Ended:
      aOut.push_back({std::move(aEntry.job), aEntry.port, NS_OK, false});
      return true;
    case Arrival::Waiting:
      break;
  }
  // A head has begun: from now on it is bound by the head time, not the
  // idle time.
  if (gotBytes && !aEntry.headDeadline) aEntry.headDeadline = aNow + aEntry.headMs;
  return false;
}

void IdlePoller::TakeEventsLocked(const epoll_event* aEvents, int aCount, int64_t aNow,
                                  std::vector<Outcome>& aOut) {
  for (int i = 0; i < aCount; ++i) {
    const uint64_t id = aEvents[i].data.u64;
    if (id == kWakeId) continue;
    auto found = mEntries.find(id);
    if (found == mEntries.end()) continue;
    Entry& entry = found->second;
    if (TakeInput(entry, aNow, aOut)) {
      // Served: stays registered, silent until parked again. Ended: its
      // close removes it.
      Forget(found);
      continue;
    }
    epoll_event again{};
    again.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    again.data.u64 = id;
    epoll_ctl(mEpoll, EPOLL_CTL_MOD, entry.fd, &again);
  }
}

void IdlePoller::TakeReady(std::vector<std::pair<RefPtr<nsWebserverRunnable>, uint16_t>>& aReady) {
  std::vector<Outcome> out;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping || mEpoll < 0) return;
    epoll_event events[kEventsPerWait];
    // Reports are one-shot: whatever this takes, the poller's thread is
    // not told about, and the reverse.
    const int count = epoll_wait(mEpoll, events, kEventsPerWait, 0);
    if (count <= 0) return;
    TakeEventsLocked(events, count, NowMs(), out);
  }
  for (Outcome& outcome : out) {
    if (outcome.ready) {
      aReady.emplace_back(std::move(outcome.job), outcome.port);
    } else {
      outcome.job->CloseConnection(outcome.closeReason);
    }
  }
}

void IdlePoller::ExpireLocked(int64_t aNow, std::vector<Outcome>& aOut) {
  for (auto it = mEntries.begin(); it != mEntries.end();) {
    Entry& entry = it->second;
    const bool headLate = entry.headDeadline && aNow >= entry.headDeadline;
    const bool idleLate = !entry.headDeadline && aNow >= entry.idleDeadline;
    if (!headLate && !idleLate) {
      ++it;
      continue;
    }
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, entry.fd, nullptr);
    // A head that did not come whole in time is cut off; a connection that
    // stayed silent simply ends.
    aOut.push_back(
        {std::move(entry.job), entry.port, headLate ? NS_ERROR_NET_TIMEOUT : NS_OK, false});
    Forget(it++);
  }
}

void IdlePoller::Deliver(std::vector<Outcome>& aOut) {
  for (Outcome& outcome : aOut) {
    if (outcome.ready) {
      mReady(std::move(outcome.job), outcome.port);
    } else {
      outcome.job->CloseConnection(outcome.closeReason);
    }
  }
  aOut.clear();
}

void IdlePoller::Run() {
  epoll_event events[kEventsPerWait];
  std::vector<Outcome> out;
  int64_t nextExpiry = NowMs() + kDeadlineSliceMs;
  while (true) {
    const int64_t wait = std::max<int64_t>(0, nextExpiry - NowMs());
    const int count = epoll_wait(mEpoll, events, kEventsPerWait, int(wait));
    const int64_t now = NowMs();
    {
      std::lock_guard<std::mutex> guard(mLock);
      if (mStopping) return;
      TakeEventsLocked(events, count, now, out);
      if (now >= nextExpiry) {
        ExpireLocked(now, out);
        nextExpiry = now + kDeadlineSliceMs;
      }
    }
    Deliver(out);
  }
}

}  // namespace vemto::webserver
