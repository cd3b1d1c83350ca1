#include "server/MinuteCount.h"

#include <mutex>
#include <utility>

#include "mozilla/RefPtr.h"
#include "nsITimer.h"
#include "vemto/Clock.h"
#include "vemto/threads/nsTimerCallback.h"

namespace vemto::webserver {

struct MinuteCount::State {
  std::mutex lock;
  Tell tell;                   // cleared when the owner goes
  uint64_t count = 0;          // events not told yet
  const char* last = nullptr;  // what the last of them was
  int64_t toldAt = 0;          // monotonic milliseconds; 0 before the first line
  // The line whose minute's end a timer is armed for (its toldAt; 0:
  // none). Not a flag: a timer dropped unrun (at shutdown) leaves it
  // behind, and the next line's minute gets its own timer all the same.
  int64_t endArmedFor = 0;
  bool endByTimer = true;

  void TellLocked(int64_t now) {
    toldAt = now;
    const uint64_t told = std::exchange(count, 0);
    if (told && tell) tell(told, last);
  }
  void ArmEndLocked(const std::shared_ptr<State>& self, int64_t now);
};

namespace {

// The minute's end: tells what its events left, on the main thread.
class MinuteEnd final : public vemto::threads::nsTimerCallback {
 public:
  explicit MinuteEnd(std::weak_ptr<MinuteCount::State> state) : mState(std::move(state)) {}

  NS_IMETHOD Notify(nsITimer*) override {
    std::shared_ptr<MinuteCount::State> state = mState.lock();
    if (!state) return NS_OK;
    std::lock_guard<std::mutex> hold(state->lock);
    state->endArmedFor = 0;
    if (!state->count) return NS_OK;
    const int64_t now = vemto::clock::MonotonicMilliseconds();
    if (now - state->toldAt >= MinuteCount::kIntervalMilliseconds)
      state->TellLocked(now);
    else
      state->ArmEndLocked(state, now);  // the clock moved back
    return NS_OK;
  }

 private:
  std::weak_ptr<MinuteCount::State> mState;
};

}  // namespace

void MinuteCount::State::ArmEndLocked(const std::shared_ptr<State>& self, int64_t now) {
  const int64_t left = toldAt + kIntervalMilliseconds - now;
  RefPtr<MinuteEnd> end = new MinuteEnd(self);
  // Without a timer (none can start), the count waits for the next event
  // or the flush, and the next event tries again.
  const nsresult rv = vemto::threads::NS_InvokeLater(end, nullptr, nsITimer::TYPE_ONE_SHOT,
                                                     uint32_t(left > 0 ? left : 0));
  endArmedFor = NS_SUCCEEDED(rv) ? toldAt : 0;
}

MinuteCount::MinuteCount(Tell tell, bool endByTimer) : mState(std::make_shared<State>()) {
  std::lock_guard<std::mutex> hold(mState->lock);
  mState->tell = std::move(tell);
  mState->endByTimer = endByTimer;
  if (!endByTimer) return;
  // A minute's end armed at once, which finds nothing to tell: the calls
  // that arm one run here first, while the process is well. The events
  // counted are often those of a process without a free descriptor (an
  // accept that failed for it), and a code path's first run may then fail
  // where it needs one (the sanitizers' first look at a type does).
  mState->ArmEndLocked(mState, vemto::clock::MonotonicMilliseconds());
}

MinuteCount::~MinuteCount() {
  std::lock_guard<std::mutex> hold(mState->lock);
  mState->tell = nullptr;
}

void MinuteCount::Count(const char* last) {
  std::lock_guard<std::mutex> hold(mState->lock);
  ++mState->count;
  mState->last = last;
  const int64_t now = vemto::clock::MonotonicMilliseconds();
  if (!mState->toldAt || now - mState->toldAt >= kIntervalMilliseconds) {
    mState->TellLocked(now);
  } else if (mState->endByTimer && mState->endArmedFor != mState->toldAt) {
    mState->ArmEndLocked(mState, now);
  }
}

int64_t MinuteCount::TellIfMinuteEnded() {
  std::lock_guard<std::mutex> hold(mState->lock);
  if (!mState->count) return -1;
  const int64_t now = vemto::clock::MonotonicMilliseconds();
  const int64_t left = mState->toldAt + kIntervalMilliseconds - now;
  if (left > 0) return left;
  mState->TellLocked(now);
  return -1;
}

void MinuteCount::Flush() {
  std::lock_guard<std::mutex> hold(mState->lock);
  if (mState->count) mState->TellLocked(vemto::clock::MonotonicMilliseconds());
}

}  // namespace vemto::webserver
