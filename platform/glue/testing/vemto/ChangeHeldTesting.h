// A change of preferences under way in another thread, in a process set up
// as the web-server process with a short wait for the player: what a change
// queued behind a withdrawal (which holds the change lock until the
// player's word) meets. The lock is held from the making until the end.
#ifndef VEMTO_CHANGEHELDTESTING_H
#define VEMTO_CHANGEHELDTESTING_H

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "vemto/HostEnvironment.h"
#include "vemto/PrefChange.h"

namespace vemto::testing {

class ChangeHeldElsewhere {
 public:
  explicit ChangeHeldElsewhere(const char* aBoundMs = "50") : mBefore(GetHostEnvironment()) {
    HostEnvironment env = mBefore;
    env.userPrefsFromPlayer = true;
    SetHostEnvironment(env);
    setenv("VEMTO_TEST_CHANGE_BOUND_MS", aBoundMs, 1);
    std::promise<void> held;
    std::future<void> isHeld = held.get_future();
    mHolder = std::thread([this, &held] {
      const auto lock = PrefChange::HoldChanges();
      held.set_value();
      mEnd.get_future().wait();
    });
    isHeld.wait();
  }
  ~ChangeHeldElsewhere() {
    mEnd.set_value();
    mHolder.join();
    unsetenv("VEMTO_TEST_CHANGE_BOUND_MS");
    SetHostEnvironment(mBefore);
  }
  ChangeHeldElsewhere(const ChangeHeldElsewhere&) = delete;
  ChangeHeldElsewhere& operator=(const ChangeHeldElsewhere&) = delete;

 private:
  HostEnvironment mBefore;
  std::promise<void> mEnd;
  std::thread mHolder;
};

}  // namespace vemto::testing

#endif
