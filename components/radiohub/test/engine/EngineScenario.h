// A web-server-process hub on the simulated module, in virtual time: the
// serial adapter opened in asynchronous mode with the output parser's stand-in
// as listener, the engine's timers made, and the virtual clock moved only
// while nothing is on its way between the hub and the module.
#ifndef RADIOHUB_TEST_ENGINE_ENGINESCENARIO_H
#define RADIOHUB_TEST_ENGINE_ENGINESCENARIO_H

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "ModuleSimulator.h"
#include "VirtualClockDriver.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsITimer.h"
#include "nsThreadUtils.h"
#include "vemto/Clock.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/TestMainLoop.h"

namespace vemto::radiohub::test {

// 2026-01-01T00:00:00Z
constexpr int64_t kScenarioStart = 1767225600LL * 1000000;
constexpr char kOwnPsn[] = "0641567A";

class EngineScenario : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    testing::SetScriptedStateBody(nullptr);
    vemto::clock::UseVirtualTime(kScenarioStart);
    mModule.AttachAsSerialAdapter();
    nsRadioHub* hub = MakeHub(2);
    HubAccess::EngineTimer(hub) = do_CreateInstance(NS_TIMER_CONTRACTID);
    HubAccess::ScanStateTimer(hub) = do_CreateInstance(NS_TIMER_CONTRACTID);
    HubAccess::OwnPsn(hub) = kOwnPsn;
    // The hub reads the module itself, as in the product.
    ASSERT_EQ(NS_OK, hub->InitAdapter(false, 0, 115200));
    mSerial = HubAccess::SerialAdapter(hub);
    ASSERT_TRUE(mSerial);
    // The module's power cycle pauses in virtual time, and so does a
    // synchronous command between its looks at the line (on whichever
    // thread sends it, the main thread too): while the module has nothing
    // to read or answer and its answers are on the hub's side of the line,
    // time moves on to the end of the earliest pause, and only once the
    // thread of the one before has resumed, so a command is never cut short
    // because its thread was slow to run.
    mPauses.emplace([this] { return mModule.Idle(); });
  }
  void TearDown() override {
    mPauses.reset();
    if (mHub) {
      for (auto* timer :
           {HubAccess::EngineTimer(mHub).get(), HubAccess::ScanStateTimer(mHub).get()})
        if (timer) timer->Cancel();
      mHub->ShutdownEngine();
    }
    if (mSerial) mSerial->Close();
    mSerial = nullptr;
    vemto::clock::UseRealTime();
    EngineFixture::TearDown();
  }

  // Nothing is on its way: the module has answered what it read, the hub
  // has read what it was sent, and no synchronous command reads.
  bool Quiet() {
    if (!mModule.Idle() || HubAccess::SyncCmdInProgress(mHub)) return false;
    // A reset opens the line anew: ask for the hub's current stream.
    nsCOMPtr<nsIInputStream> input = HubAccess::SerialInput(mHub);
    uint64_t unread = 0;
    if (input) input->Available(&unread);
    return unread == 0;
  }
  // Whether the engine thread has run what it was given since the clock
  // last moved and then found its queue empty. A timer that comes due posts
  // its callback to the engine thread, and an event from another thread may
  // wait there too: moving time on before they ran would let a loaded
  // machine's slow engine see its deadlines late. The first call after a
  // move posts a marker that goes to the back of the queue until the queue
  // is empty behind it; later calls say whether that happened.
  bool EngineCaughtUp() {
    nsCOMPtr<nsIThread> engine = Engine();
    if (!engine) return true;
    if (!mCaughtUp) {
      mCaughtUp = std::make_shared<std::atomic<bool>>(false);
      // A thread that takes no more events has nothing left to catch up on.
      vemto::test::PostDrainMarker(engine, [caughtUp = mCaughtUp](bool) { caughtUp->store(true); });
    }
    return mCaughtUp->load();
  }
  nsCOMPtr<nsIThread> Engine() {
    mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(mHub));
    return HubAccess::EngineThread(mHub);
  }
  // What was posted so far to the main thread and to the engine thread has
  // run, and so has what the engine's work posted back to the main thread:
  // a check that something did not happen looks only afterwards.
  void Settle() {
    EXPECT_TRUE(vemto::test::DrainEvents());
    if (nsCOMPtr<nsIThread> engine = Engine()) {
      EXPECT_TRUE(vemto::test::DrainEvents(engine));
    }
    EXPECT_TRUE(vemto::test::DrainEvents());
  }
  // Runs the main thread and, while all is quiet and the engine thread has
  // caught up, moves the clock by `aStepMs` until `aDone` holds.
  bool PumpUntil(const std::function<bool()>& aDone, int64_t aStepMs = 1,
                 uint32_t aMaxRealMs = 30000) {
    for (uint32_t spent = 0; spent < aMaxRealMs; spent += 2) {
      if (vemto::test::RunMainLoopUntil(aDone, 2)) return true;
      if (Quiet() && EngineCaughtUp()) {
        vemto::clock::Advance(aStepMs);
        // A fresh marker at once, behind whatever the move posted.
        mCaughtUp.reset();
        EngineCaughtUp();
      }
    }
    return aDone();
  }
  bool PumpUntilLogged(const std::string& aText, size_t aTimes = 1, int64_t aStepMs = 1) {
    return PumpUntil([&] { return Logged(aText) >= aTimes; }, aStepMs);
  }
  int64_t NowMs() const { return (vemto::clock::NowMicroseconds() - kScenarioStart) / 1000; }

  // The commands the module read, from the `aFrom`-th on.
  std::vector<std::string> Commands(size_t aFrom = 0) {
    std::vector<std::string> texts;
    const auto all = mModule.Commands();
    for (size_t i = aFrom; i < all.size(); ++i) texts.push_back(all[i].text);
    return texts;
  }
  size_t Restarts() {
    std::ifstream log(vemto::DeviceRestartLog());
    size_t lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
  }
  // Every message the hub's loggers kept, as one text.
  std::string AllLogged() {
    std::string text;
    for (const auto& message : mCapture->Messages()) text += message.text + "\n";
    return text;
  }

  ModuleSimulator mModule;
  nsCOMPtr<nsISystemAdapterSerial> mSerial;
  std::optional<VirtualClockDriver> mPauses;
  std::shared_ptr<std::atomic<bool>> mCaughtUp;  // the marker since the clock last moved
};

}  // namespace vemto::radiohub::test

#endif
