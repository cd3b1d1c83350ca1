// Moves virtual time on to the end of the engine's earliest pause whenever
// one is waiting and the test allows it: the module's delays then take no
// real time, and each pause ends exactly at its deadline.
#ifndef RADIOHUB_TEST_ENGINE_VIRTUALCLOCKDRIVER_H
#define RADIOHUB_TEST_ENGINE_VIRTUALCLOCKDRIVER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/PlatformSleep.h"
#include "vemto/Clock.h"

namespace vemto::radiohub::test {

class VirtualClockDriver {
 public:
  // `aMayAdvance` (optional) holds time still while, say, a peer has not
  // answered yet; it runs on the driver's thread before each step.
  explicit VirtualClockDriver(std::function<bool()> aMayAdvance = nullptr)
      : mMayAdvance(std::move(aMayAdvance)), mThread([this] { Run(); }) {}
  ~VirtualClockDriver() {
    mStop = true;
    mThread.join();
  }

 private:
  void Run() {
    while (!mStop) {
      int64_t end = 0;
      if (testing::EarliestSleepEnd(&end) && (!mMayAdvance || mMayAdvance())) {
        // A pause already due has not resumed yet: its thread runs first.
        const int64_t left = end - vemto::clock::MonotonicMilliseconds();
        if (left > 0) {
          vemto::clock::Advance(left);
          continue;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  std::function<bool()> mMayAdvance;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

}  // namespace vemto::radiohub::test

#endif
