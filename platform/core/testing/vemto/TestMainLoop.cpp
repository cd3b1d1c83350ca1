#include "vemto/TestMainLoop.h"

#include <algorithm>
#include <chrono>
#include <thread>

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

}  // namespace vemto::test
