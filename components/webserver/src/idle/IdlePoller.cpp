#include "idle/IdlePoller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "server/nsWebserverRunnable.h"
#include "transport/PollableConnection.h"

namespace vemto::webserver {

namespace {

constexpr int kEventsPerWait = 64;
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
  mBodyBytes = 0;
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

Parking IdlePoller::Park(nsWebserverRunnable* aJob, uint16_t aPort, const ParkTerms& aTerms) {
  PollableConnection* connection = aJob->Pollable();
  const int fd = connection ? connection->PollHandle() : -1;
  if (fd < 0) return Parking::Refused;
  std::lock_guard<std::mutex> guard(mLock);
  if (mStopping || !StartLocked()) return Parking::Refused;
  if (aTerms.bodyBytes > kBodyBytesBudget - mBodyBytes) return Parking::NoBodyBudget;
  mBodyBytes += aTerms.bodyBytes;
  const uint64_t id = mNextId++;
  Entry& entry = mEntries[id];
  entry.job = aJob;
  entry.fd = fd;
  entry.port = aPort;
  entry.terms = aTerms;
  entry.parked = NowMs();
  if (aTerms.bodyBytes) {
    entry.idleDeadline = BodyDeadline(entry, connection->HeldBytes());
  } else {
    entry.idleDeadline = entry.parked + aTerms.idleMs;
    // The rest of a head already begun (a pipelined request's) is bound by
    // the head time from here on.
    if (!aTerms.forOutput && connection->HasBufferedRequest(false, 0))
      entry.headDeadline = entry.parked + aTerms.headMs;
  }
  WatchDeadlineLocked(entry.Deadline());
  ++mCount;
  // A connection handed to a worker stays registered, silenced by its one
  // report: it is watched again with one call, and the kernel forgets it
  // when it is closed.
  if (!WatchLocked(id, entry, EPOLL_CTL_MOD) &&
      (errno != ENOENT || !WatchLocked(id, entry, EPOLL_CTL_ADD))) {
    Forget(mEntries.find(id));
    return Parking::Refused;
  }
  return Parking::Watched;
}

bool IdlePoller::WatchLocked(uint64_t aId, const Entry& aEntry, int aOperation) {
  epoll_event event{};
  // One report at a time: the thread decides before it watches again. A
  // client that closes its sending side may still read an answer.
  event.events = (aEntry.terms.forOutput ? EPOLLOUT : EPOLLIN | EPOLLRDHUP) | EPOLLONESHOT;
  event.data.u64 = aId;
  return epoll_ctl(mEpoll, aOperation, aEntry.fd, &event) == 0;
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
  mBodyBytes -= aEntry->second.terms.bodyBytes;
  mEntries.erase(aEntry);
  --mCount;
}

int64_t IdlePoller::BodyDeadline(const Entry& aEntry, size_t aHeld) {
  const uint32_t rate = std::max<uint32_t>(aEntry.terms.bodyRate, 1);
  return aEntry.parked + std::max<int64_t>(aEntry.terms.idleMs, int64_t(aHeld) * 1000 / rate);
}

bool IdlePoller::TakeInput(Entry& aEntry, int64_t aNow, std::vector<Outcome>& aOut) {
  if (aEntry.terms.forOutput) {
    // Room to write, or a connection that failed: either way its worker
    // finds out.
    aOut.push_back({std::move(aEntry.job), aEntry.port, NS_OK, true});
    return true;
  }
  bool gotBytes = false;
  PollableConnection* connection = aEntry.job->Pollable();
  const Arrival arrival =
      connection->TakeArrived(aEntry.terms.wholeHead, aEntry.terms.bodyBytes, &gotBytes);
  switch (arrival) {
    case Arrival::Ready:
    case Arrival::Full:
      aOut.push_back({std::move(aEntry.job), aEntry.port, NS_OK, true});
      return true;
    case Arrival::Ended:
      // A body cut short is still answered: its reader finds the end.
      aOut.push_back({std::move(aEntry.job), aEntry.port, NS_OK, aEntry.terms.bodyBytes != 0});
      return true;
    case Arrival::Waiting:
      break;
  }
  if (aEntry.terms.bodyBytes) {
    // A body's time grows with what came.
    aEntry.idleDeadline = BodyDeadline(aEntry, connection->HeldBytes());
  } else if (gotBytes && !aEntry.headDeadline) {
    // A head has begun: from now on it is bound by the head time, not the
    // idle time.
    aEntry.headDeadline = aNow + aEntry.terms.headMs;
    WatchDeadlineLocked(aEntry.headDeadline);
  }
  return false;
}

void IdlePoller::WatchDeadlineLocked(int64_t aDeadline) {
  if (aDeadline >= mWakeAt) return;
  mWakeAt = aDeadline;
  // A thread that sleeps past it looks again.
  if (mSleepingUntil != kAwake && aDeadline < mSleepingUntil && mWake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(mWake, &one, sizeof one);
  }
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
    WatchLocked(id, entry, EPOLL_CTL_MOD);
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
  mWakeAt = kNever;
  for (auto it = mEntries.begin(); it != mEntries.end();) {
    Entry& entry = it->second;
    const bool headLate = entry.headDeadline && aNow >= entry.headDeadline;
    const bool idleLate = !entry.headDeadline && aNow >= entry.idleDeadline;
    if (!headLate && !idleLate) {
      mWakeAt = std::min(mWakeAt, entry.Deadline());
      ++it;
      continue;
    }
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, entry.fd, nullptr);
    // A body too slow goes to a worker, which answers the client; a head
    // that did not come whole in time, or a client that took nothing of
    // its answer, is cut off; a connection that stayed silent simply ends.
    const bool cutOff = headLate || entry.terms.forOutput;
    const bool serve = entry.terms.bodyBytes != 0;
    aOut.push_back(
        {std::move(entry.job), entry.port, cutOff && !serve ? NS_ERROR_NET_TIMEOUT : NS_OK, serve});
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
  while (true) {
    int wait = -1;
    {
      std::lock_guard<std::mutex> guard(mLock);
      if (mStopping) return;
      mSleepingUntil = mWakeAt;
      if (mWakeAt != kNever)
        wait = int(std::clamp<int64_t>(mWakeAt - NowMs(), 0, std::numeric_limits<int>::max()));
    }
    const int count = epoll_wait(mEpoll, events, kEventsPerWait, wait);
    const int64_t now = NowMs();
    {
      std::lock_guard<std::mutex> guard(mLock);
      mSleepingUntil = kAwake;
      if (mStopping) return;
      // Woken to look at the deadlines again: only this thread takes the
      // wake-up, which a worker's look at the reports leaves in place.
      for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 != kWakeId) continue;
        uint64_t wakes = 0;
        [[maybe_unused]] ssize_t n = read(mWake, &wakes, sizeof wakes);
      }
      TakeEventsLocked(events, count, now, out);
      if (now >= mWakeAt) ExpireLocked(now, out);
    }
    Deliver(out);
  }
}

}  // namespace vemto::webserver
