/*
 * Waits for events by running them in short slices, and builds on that a wait for a thread's queue
 * to run empty. DrainEvents posts a marker with PostDrainMarker, then keeps the main loop turning
 * in RunMainLoopUntil until the marker reports through shared state.
 */
#include "vemto/TestMainLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "nsIThread.h"
#include "nsThreadUtils.h"
#include "threads/ThreadImpl.h"

namespace vemto::test {

bool RunMainLoopUntil(std::function<bool()> predicate, uint32_t maxRealMs) {
  using Clock = core::ThreadImpl::Clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(maxRealMs);
  RefPtr<core::ThreadImpl> main = core::GetMainThreadImpl();
  const bool onMain = main && core::ThreadImpl::Current() == main.get();
  for (;;) {
    if (predicate()) return true;
    const auto now = Clock::now();
    // Asks once more, as the predicate may have come true since the check above.
    if (now >= deadline) return predicate();
    const auto slice = std::min(deadline, now + std::chrono::milliseconds(10));
    // Off the main thread there are no main events to run from here, so the wait only sleeps
    // between checks.
    if (onMain)
      main->ProcessOneEventUntil(slice);
    else
      std::this_thread::sleep_until(slice);
  }
}

void PostDrainMarker(nsIThread* thread, std::function<void(bool drained)> done) {
  nsCOMPtr<nsIThread> target = thread;
  nsCOMPtr<nsIRunnable> marker =
      NS_NewRunnableFunction("vemto::test::PostDrainMarker", [target, done] {
        bool pending = false;
        target->HasPendingEvents(&pending);
        if (pending)
          PostDrainMarker(target, done);
        else
          done(true);
      });
  if (NS_FAILED(target->Dispatch(marker, NS_DISPATCH_NORMAL))) done(false);
}

bool DrainEvents(nsIThread* thread, uint32_t maxRealMs) {
  enum class Drain { Running, Done, Refused };
  nsCOMPtr<nsIThread> target = thread;
  if (!target && NS_FAILED(NS_GetMainThread(getter_AddRefs(target)))) return false;
  // Shared with the marker, which may still run after a timeout has ended this call.
  auto state = std::make_shared<std::atomic<Drain>>(Drain::Running);
  PostDrainMarker(target,
                  [state](bool drained) { state->store(drained ? Drain::Done : Drain::Refused); });
  RunMainLoopUntil([&state] { return state->load() != Drain::Running; }, maxRealMs);
  // Still Running (time ran out) and Refused both give false.
  return state->load() == Drain::Done;
}

}  // namespace vemto::test
