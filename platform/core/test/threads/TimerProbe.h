// A timer callback that records each firing, usable as nsITimerCallback,
// as nsIObserver and through a function callback.
#ifndef VEMTO_THREADS_TEST_TIMERPROBE_H
#define VEMTO_THREADS_TEST_TIMERPROBE_H

#include <atomic>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsITimer.h"
#include "prthread.h"

class TimerProbe final : public nsITimerCallback, public nsIObserver {
 public:
  // Thread-safe because timers aimed at a worker use the probe from there too.
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD Notify(nsITimer* timer) override {
    Record(timer);
    return NS_OK;
  }
  NS_IMETHOD Observe(nsISupports* subject, const char* topic, const char16_t*) override {
    EXPECT_STREQ("timer-callback", topic);
    nsCOMPtr<nsITimer> timer = do_QueryInterface(subject);
    EXPECT_TRUE(timer);
    Record(timer);
    return NS_OK;
  }
  // `closure` must have been a TimerProbe* when it became void*. With two base classes, an
  // interface pointer passed instead could cast back to the wrong address.
  static void FunctionCallback(nsITimer* timer, void* closure) {
    static_cast<TimerProbe*>(closure)->Record(timer);
  }

  // The thread and timer are stored before `fired` goes up, so a test that has waited for the
  // count can read both. `onFire` comes last and gets the new count, 1 on the first firing.
  void Record(nsITimer* timer) {
    lastThread = PR_GetCurrentThread();
    lastTimer = timer;
    int count = ++fired;
    if (onFire) onFire(timer, count);
  }

  // References held by others than the test's own one.
  nsrefcnt OtherReferences() {
    // Release returns the count that is left: with only the test's reference that is 1 - 1 = 0,
    // with a timer holding one too it is 2 - 1 = 1.
    AddRef();
    return Release() - 1;
  }

  std::atomic<int> fired{0};
  std::atomic<PRThread*> lastThread{nullptr};
  // For comparison only; it keeps no reference to the timer.
  std::atomic<nsITimer*> lastTimer{nullptr};
  std::function<void(nsITimer*, int)> onFire;

 private:
  ~TimerProbe() = default;
};

enum class CallbackKind { Interface, Observer, Function };

inline const char* KindName(CallbackKind kind) {
  switch (kind) {
    case CallbackKind::Interface:
      return "nsITimerCallback";
    case CallbackKind::Observer:
      return "nsIObserver";
    default:
      return "function";
  }
}

// The function kind passes the probe as a bare void*, which cannot be reference counted, so the
// caller must keep the probe alive while the timer is armed.
inline nsresult ArmProbe(nsITimer* timer, CallbackKind kind, TimerProbe* probe, uint32_t delay,
                         uint32_t type = nsITimer::TYPE_ONE_SHOT) {
  switch (kind) {
    case CallbackKind::Interface:
      return timer->InitWithCallback(probe, delay, type);
    case CallbackKind::Observer:
      return timer->Init(probe, delay, type);
    default:
      return timer->InitWithFuncCallback(TimerProbe::FunctionCallback, probe, delay, type);
  }
}

#endif
