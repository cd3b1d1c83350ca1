#include "threads/TimerThread.h"

#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nsThreadUtils.h"
#include "threads/TimerImpl.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/Clock.h"

namespace vemto::core::timers {

namespace {

std::mutex gLock;
std::condition_variable gWake;      // the timer thread waits here
std::condition_variable gAdvanced;  // Advance waits here for the posting to finish

using Key = TimerImpl::ScheduleKey;
std::map<Key, TimerImpl*> gSchedule;  // each one also held in gArmed
std::unordered_map<TimerImpl*, RefPtr<TimerImpl>> gArmed;
uint64_t gNextSeq = 0;

bool gAllowed = false;  // between Startup and Shutdown
bool gRunning = false;  // the thread exists
bool gStopping = false;
std::thread gThread;
uint64_t gAdvanceRequested = 0;
uint64_t gAdvanceDone = 0;

struct DuePost {
  RefPtr<TimerImpl> timer;
  uint64_t generation;
  nsCOMPtr<nsIEventTarget> target;
  nsCOMPtr<nsIRunnable> event;
};

std::vector<DuePost> CollectDueLocked(int64_t now) {
  std::vector<DuePost> due;
  while (!gSchedule.empty() && gSchedule.begin()->first.first <= now) {
    TimerImpl* timer = gSchedule.begin()->second;
    gSchedule.erase(gSchedule.begin());
    timer->mScheduled = false;
    DuePost post{timer, timer->mGeneration, nullptr, nullptr};
    post.event = timer->NewFireEventLocked(&post.target);
    due.push_back(std::move(post));
  }
  return due;
}

// Only this thread posts, so timers reach their targets in due order even
// when Advance and the real clock both make some due.
void TimerLoop() {
  std::unique_lock<std::mutex> lock(gLock);
  while (!gStopping) {
    const uint64_t advanceSeen = gAdvanceRequested;
    std::vector<DuePost> due = CollectDueLocked(NowLocked());
    if (!due.empty()) {
      lock.unlock();
      for (DuePost& post : due) {
        if (!post.target || NS_FAILED(post.target->Dispatch(post.event, NS_DISPATCH_NORMAL)))
          post.timer->FireEventRefused(post.generation);
      }
      due.clear();  // releases outside the lock
      lock.lock();
      continue;  // look again: time moved on while posting
    }
    if (advanceSeen > gAdvanceDone) {
      gAdvanceDone = advanceSeen;
      gAdvanced.notify_all();
    }
    if (gStopping) break;
    // Virtual time moves only through Advance, which wakes this thread.
    if (gSchedule.empty() || vemto::clock::UsingVirtualTime()) {
      gWake.wait(lock);
    } else {
      const int64_t wait = gSchedule.begin()->first.first - NowLocked();
      if (wait > 0) gWake.wait_for(lock, std::chrono::milliseconds(wait));
    }
  }
}

void StartTimers() {
  std::lock_guard<std::mutex> guard(gLock);
  gAllowed = true;
}

void StopTimers() {
  std::vector<TimerImpl::Dropped> dropped;  // released after unlocking
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(gLock);
    gAllowed = false;
    std::vector<TimerImpl*> armed;
    for (auto& entry : gArmed) armed.push_back(entry.first);
    for (TimerImpl* timer : armed) {
      dropped.emplace_back();
      timer->DisarmLocked(&dropped.back());
    }
    if (gRunning) {
      gStopping = true;
      gRunning = false;
      thread = std::move(gThread);
    }
  }
  gWake.notify_all();
  gAdvanced.notify_all();
  if (thread.joinable()) thread.join();
  {
    std::lock_guard<std::mutex> guard(gLock);
    gStopping = false;
  }
  dropped.clear();
  vemto::clock::UseRealTime();
}

VEMTO_BUILTIN_LIFECYCLE(StartTimers, StopTimers);

}  // namespace

std::mutex& Lock() { return gLock; }

int64_t NowLocked() { return vemto::clock::MonotonicMilliseconds(); }

bool EnsureRunningLocked() {
  if (!gAllowed) return false;
  if (!gRunning) {
    try {
      gThread = std::thread(TimerLoop);
    } catch (const std::system_error&) {
      return false;  // the timer is not armed; the next one tries again
    }
    gRunning = true;
  }
  return true;
}

void ScheduleLocked(TimerImpl* timer) {
  UnscheduleLocked(timer);
  timer->mScheduleKey = Key{timer->mDue, ++gNextSeq};
  gSchedule.emplace(timer->mScheduleKey, timer);
  timer->mScheduled = true;
  gWake.notify_all();
}

void UnscheduleLocked(TimerImpl* timer) {
  if (!timer->mScheduled) return;
  gSchedule.erase(timer->mScheduleKey);
  timer->mScheduled = false;
}

void KeepArmedLocked(TimerImpl* timer) { gArmed.emplace(timer, timer); }

RefPtr<TimerImpl> ReleaseArmedLocked(TimerImpl* timer) {
  auto it = gArmed.find(timer);
  if (it == gArmed.end()) return nullptr;
  RefPtr<TimerImpl> held = std::move(it->second);
  gArmed.erase(it);
  return held;
}

void RebaseClock(const std::function<void()>& change) {
  std::lock_guard<std::mutex> guard(gLock);
  const int64_t before = NowLocked();
  change();
  const int64_t shift = NowLocked() - before;
  // Every armed timer keeps the time it had left.
  std::map<Key, TimerImpl*> shifted;
  for (auto& [key, timer] : gSchedule) {
    timer->mScheduleKey.first += shift;
    shifted.emplace(timer->mScheduleKey, timer);
  }
  gSchedule.swap(shifted);
  for (auto& entry : gArmed) entry.first->mDue += shift;
  gWake.notify_all();
}

void AdvanceClock(const std::function<void()>& change) {
  std::unique_lock<std::mutex> lock(gLock);
  change();
  if (!gRunning) return;  // no thread: nothing is armed
  const uint64_t request = ++gAdvanceRequested;
  gWake.notify_all();
  gAdvanced.wait(lock, [request] { return gAdvanceDone >= request || !gRunning; });
}

}  // namespace vemto::core::timers
