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
    if (now >= deadline) return predicate();
    const auto slice = std::min(deadline, now + std::chrono::milliseconds(10));
    if (onMain)
      main->ProcessOneEventUntil(slice);
    else
      std::this_thread::sleep_until(slice);
  }
}

namespace {

enum class Drain { Running, Done, Refused };

// Goes to the back of `thread`'s queue again until it finds the queue empty
// behind it.
void PostDrainMarker(const nsCOMPtr<nsIThread>& thread,
                     const std::shared_ptr<std::atomic<Drain>>& drained) {
  nsCOMPtr<nsIRunnable> marker =
      NS_NewRunnableFunction("vemto::test::DrainEvents", [thread, drained] {
        bool pending = false;
        thread->HasPendingEvents(&pending);
        if (pending)
          PostDrainMarker(thread, drained);
        else
          drained->store(Drain::Done);
      });
  if (NS_FAILED(thread->Dispatch(marker, NS_DISPATCH_NORMAL))) drained->store(Drain::Refused);
}

}  // namespace

bool DrainEvents(nsIThread* target, uint32_t maxRealMs) {
  nsCOMPtr<nsIThread> thread = target;
  if (!thread && NS_FAILED(NS_GetMainThread(getter_AddRefs(thread)))) return false;
  auto drained = std::make_shared<std::atomic<Drain>>(Drain::Running);
  PostDrainMarker(thread, drained);
  RunMainLoopUntil([&drained] { return drained->load() != Drain::Running; }, maxRealMs);
  return drained->load() == Drain::Done;
}

}  // namespace vemto::test
