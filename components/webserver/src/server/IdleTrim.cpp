#include "server/IdleTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <mutex>
#include <utility>

#include "mozilla/RefPtr.h"
#include "nsITimer.h"
#include "vemto/Clock.h"
#include "vemto/threads/nsTimerCallback.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; its headers are not always installed.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace vemto::webserver {

void GiveBackFreeMemory() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator stands in for malloc: its free lists are
  // where the freed connections' memory waits.
  __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
  malloc_trim(0);
#endif
}

struct IdleTrim::State {
  std::mutex lock;
  std::function<void()> giveBack;  // cleared when the owner goes
  uint32_t quietMs = 0;
  uint64_t open = 0;
  int64_t lastChange = 0;  // monotonic ms of the last open or end
  bool armed = false;      // a timer is on its way

  void ArmLocked(const std::shared_ptr<State>& self, uint32_t delayMs);
};

namespace {

// The end of a quiet spell: gives back what the allocator holds free when
// the server is still idle, or waits for the rest of the spell.
class QuietEnd final : public vemto::threads::nsTimerCallback {
 public:
  explicit QuietEnd(std::weak_ptr<IdleTrim::State> state) : mState(std::move(state)) {}

  NS_IMETHOD Notify(nsITimer*) override {
    std::shared_ptr<IdleTrim::State> state = mState.lock();
    if (!state) return NS_OK;
    std::function<void()> giveBack;
    {
      std::lock_guard<std::mutex> hold(state->lock);
      state->armed = false;
      // Busy again: the next last end arms a timer of its own.
      if (state->open || !state->giveBack) return NS_OK;
      const int64_t quiet = vemto::clock::MonotonicMilliseconds() - state->lastChange;
      if (quiet >= 0 && quiet < int64_t(state->quietMs)) {
        state->ArmLocked(state, uint32_t(state->quietMs - quiet));
        return NS_OK;
      }
      giveBack = state->giveBack;
    }
    // Outside the lock: connections may come and go meanwhile.
    giveBack();
    return NS_OK;
  }

 private:
  std::weak_ptr<IdleTrim::State> mState;
};

}  // namespace

void IdleTrim::State::ArmLocked(const std::shared_ptr<State>& self, uint32_t delayMs) {
  RefPtr<QuietEnd> end = new QuietEnd(self);
  // Without a timer (none can start) the next last end tries again.
  armed =
      NS_SUCCEEDED(vemto::threads::NS_InvokeLater(end, nullptr, nsITimer::TYPE_ONE_SHOT, delayMs));
}

IdleTrim::IdleTrim(std::function<void()> giveBack, uint32_t quietMs)
    : mState(std::make_shared<State>()) {
  std::lock_guard<std::mutex> hold(mState->lock);
  mState->giveBack = std::move(giveBack);
  mState->quietMs = quietMs;
}

IdleTrim::~IdleTrim() {
  std::lock_guard<std::mutex> hold(mState->lock);
  mState->giveBack = nullptr;
}

void IdleTrim::Opened() {
  std::lock_guard<std::mutex> hold(mState->lock);
  ++mState->open;
  mState->lastChange = vemto::clock::MonotonicMilliseconds();
}

void IdleTrim::Ended() {
  std::lock_guard<std::mutex> hold(mState->lock);
  if (mState->open) --mState->open;
  mState->lastChange = vemto::clock::MonotonicMilliseconds();
  if (!mState->open && !mState->armed) mState->ArmLocked(mState, mState->quietMs);
}

}  // namespace vemto::webserver
