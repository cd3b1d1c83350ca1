// Whole scrolls through the simulated scroller device, in virtual time:
// the commands the device gets, what the frame buffers hold, pause and
// resume, a new picture during a scroll, and the device taken over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "imx6/ScrollerCommands.h"
#include "imx6/nsTrsScrollerDriver.h"
#include "nsThreadUtils.h"
#include "scroll/ScrollControl.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"
#include "vemto/SimulatedDevices.h"
#include "vemto/TestMainLoop.h"

namespace {

using namespace vemto::scroller;

constexpr uint32_t kBackground = 0xFF112233;
constexpr uint32_t kInk = 0xFF00FF00;
const Rect kDestination{100, 500, 400, 100};
const Rect kArea{0, 0, 1920, 1080};

// A command with the buffer index it names (-1: none).
struct Sent {
  uint32_t command;
  int index;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << s.command << "(" << s.index << ")";
}

class ScrollControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
    mDevices = std::make_unique<vemto::testing::SimulatedDevices>();
    vemto::clock::UseVirtualTime(1'000'000'000);
  }
  void TearDown() override {
    vemto::clock::UseRealTime();
    mDevices.reset();
    mCapture.reset();
    vemto::core::Shutdown();
  }

  // A scroller of 1920 x 1080 at 60 Hz, right to left, 4 pixels per tick:
  // 240 pixels per one-second cycle. Null when the device cannot be had.
  // Without `errors` an error notice fails the test.
  std::shared_ptr<ScrollControl> Launch(int* ended, int* errors = nullptr) {
    auto driver = std::make_unique<nsTrsScrollerDriver>();
    if (NS_FAILED(driver->create())) return nullptr;
    if (NS_FAILED(driver->lock())) {
      if (!ScrollControl::TakeEndedScrollersDevice() || NS_FAILED(driver->lock())) return nullptr;
    }
    EXPECT_EQ(NS_OK, driver->configureChroma());
    ScrollControl::Setup setup;
    setup.convertedDirection = kRightToLeft;
    setup.backgroundColor = kBackground;
    EXPECT_EQ(NS_OK, driver->configure(0, 4, setup.pixelsPerCycle, kRightToLeft, setup.surface,
                                       1920, 1080, 60));
    auto control =
        std::make_shared<ScrollControl>(ScrollControl::Notices{[ended] {
                                                                 EXPECT_TRUE(NS_IsMainThread());
                                                                 ++*ended;
                                                               },
                                                               [errors] {
                                                                 EXPECT_TRUE(NS_IsMainThread());
                                                                 if (errors)
                                                                   ++*errors;
                                                                 else
                                                                   ADD_FAILURE() << "OnError";
                                                               }});
    EXPECT_EQ(NS_OK, control->Launch(std::move(driver), setup));
    return control;
  }
  // A picture of width x height in ink.
  static OwnedSurface Picture(uint32_t width, uint32_t height) {
    OwnedSurface picture = MakeOwnedSurface(width, height, width * 4);
    auto* words = reinterpret_cast<uint32_t*>(picture->data);
    for (size_t i = 0; i < size_t(width) * height; ++i) words[i] = kInk;
    return picture;
  }
  // Moves virtual time on until `done`, running the main thread's events.
  // The real-time bound only catches a hang: a loaded machine under the
  // sanitizers takes seconds for a scroll of a few virtual seconds.
  static bool RunUntil(const std::function<bool()>& done) {
    return vemto::test::RunMainLoopUntil(
        [&] {
          if (done()) return true;
          vemto::clock::Advance(50);
          return false;
        },
        60000);
  }
  std::vector<Sent> Scroll() {
    std::vector<Sent> sent;
    for (const auto& record : mDevices->Log()) {
      uint32_t c = record.command();
      bool indexed = c == kCmdSet || c == kCmdWait;
      sent.push_back({c, c == kCmdOn ? record.get<uint8_t>(24)
                         : indexed   ? record.get<uint8_t>(4)
                                     : -1});
    }
    return sent;
  }
  size_t Count(uint32_t command) {
    size_t n = 0;
    for (uint32_t c : mDevices->Commands()) n += c == command;
    return n;
  }
  size_t Logged(const char* text) { return mCapture->Count("scroller", text); }
  // The control thread has waited for work more than `waits` times and
  // waits now: it has seen what was changed before `waits` was counted.
  bool WaitsAgain(size_t waits) {
    return RunUntil([&] {
      const size_t now = Logged("wait for buffer");
      return now > waits && now == Logged("wait for buffer done") + 1;
    });
  }
  // Five seconds of the device's time, with the main thread's events.
  static void Idle() {
    for (int i = 0; i < 50; ++i) {
      vemto::clock::Advance(100);
      NS_ProcessPendingEvents(nullptr);
    }
  }

  std::unique_ptr<vemto::testing::LogCapture> mCapture;
  std::unique_ptr<vemto::testing::SimulatedDevices> mDevices;
};

TEST_F(ScrollControlTest, APictureCrossesTheDestinationAndEndsOnce) {
  int ended = 0;
  auto control = Launch(&ended);
  ASSERT_TRUE(control);
  EXPECT_EQ(NS_ERROR_FAILURE, control->Start(kDestination, kArea));  // no picture yet
  mDevices->ClearLog();
  control->SetNextPicture(Picture(100, 20));
  ASSERT_EQ(NS_OK, control->Start(kDestination, kArea));
  ASSERT_TRUE(RunUntil([&] { return ended == 1; }));

  // Enters at 400, then 160, -80 (80 columns gone), then it has left.
  const std::vector<Sent> expected = {{kCmdSetDest, -1}, {kCmdSet, 0},    {kCmdOn, 0},
                                      {kCmdSet, 1},      {kCmdStart, -1}, {kCmdWait, 0},
                                      {kCmdSet, 0},      {kCmdWait, 1},   {kCmdSet, 1},
                                      {kCmdWait, 0},     {kCmdOff, -1},   {kCmdStop, -1}};
  EXPECT_EQ(expected, Scroll());

  // Buffer 0 last held the picture's last 20 columns, centred in the
  // destination's 100 rows (rows 40 to 59); all else is background again.
  auto on = mDevices->Log()[2];
  auto bytes = mDevices->BufferBytes(on.get<uint32_t>(4));
  ASSERT_FALSE(bytes.empty());
  auto pixel = [&](uint32_t x, uint32_t y) {
    uint32_t word;
    memcpy(&word, bytes.data() + size_t(y) * 11520 + x * 4, 4);
    return word;
  };
  EXPECT_EQ(kInk, pixel(0, 40));
  EXPECT_EQ(kInk, pixel(19, 59));
  EXPECT_EQ(kBackground, pixel(20, 40));
  EXPECT_EQ(kBackground, pixel(0, 39));
  EXPECT_EQ(kBackground, pixel(0, 60));
  EXPECT_EQ(kBackground, pixel(450, 50));  // where it entered
  for (uint8_t b : mDevices->BufferBytes(on.get<uint32_t>(8))) ASSERT_NE(0, b);

  // Nothing more happens without a new picture.
  vemto::clock::Advance(5000);
  EXPECT_EQ(expected.size(), Scroll().size());
  EXPECT_EQ(1, ended);
  control->Destroy();
}

TEST_F(ScrollControlTest, PauseHoldsTheScrollAndResumeGoesOnFromThere) {
  int ended = 0;
  auto control = Launch(&ended);
  ASSERT_TRUE(control);
  mDevices->ClearLog();
  control->SetNextPicture(Picture(100, 20));
  ASSERT_EQ(NS_OK, control->Start(kDestination, kArea));
  ASSERT_TRUE(RunUntil([&] { return Count(kCmdStart) == 1; }));
  control->Pause();
  const size_t sets = Count(kCmdSet);
  for (int i = 0; i < 100; ++i) vemto::clock::Advance(100);
  EXPECT_LE(Count(kCmdSet), sets + 1);  // the cycle in flight may complete
  EXPECT_EQ(0, ended);
  control->Resume();
  ASSERT_TRUE(RunUntil([&] { return ended == 1; }));
  EXPECT_EQ(4u, Count(kCmdSet));  // the same four cycles as without a pause
}

TEST_F(ScrollControlTest, ANewPictureRestartsFromTheEntryEdge) {
  int ended = 0;
  auto control = Launch(&ended);
  ASSERT_TRUE(control);
  mDevices->ClearLog();
  control->SetNextPicture(Picture(100, 20));
  ASSERT_EQ(NS_OK, control->Start(kDestination, kArea));
  ASSERT_TRUE(RunUntil([&] { return Count(kCmdWait) == 1; }));
  control->SetNextPicture(Picture(100, 20));
  ASSERT_EQ(NS_OK, control->Start(kDestination, kArea));
  ASSERT_TRUE(RunUntil([&] { return ended == 1; }));
  EXPECT_GE(Count(kCmdSet), 5u);  // more cycles than one crossing needs
  EXPECT_EQ(1, ended);
}

// A scroller keeps its device while it scrolls and once it is started
// again, even before its thread has woken to the new picture; only one that
// ended and was not started since gives it up, and its page is told.
TEST_F(ScrollControlTest, AnEndedScrollerGivesItsDeviceToTheNextOne) {
  int firstEnded = 0, firstErrors = 0, secondEnded = 0;
  auto first = Launch(&firstEnded, &firstErrors);
  ASSERT_TRUE(first);
  first->SetNextPicture(Picture(100, 20));
  ASSERT_EQ(NS_OK, first->Start(kDestination, kArea));
  ASSERT_TRUE(RunUntil([&] { return Count(kCmdStart) == 1; }));
  // While it scrolls the device is not to be had.
  EXPECT_EQ(nullptr, Launch(&secondEnded));
  ASSERT_TRUE(RunUntil([&] { return firstEnded == 1; }));

  // Started again as soon as it ended, and a new scroller made at once.
  for (int round = 2; round <= 30; ++round) {
    SCOPED_TRACE(round);
    first->SetNextPicture(Picture(100, 20));
    ASSERT_EQ(NS_OK, first->Start(kDestination, kArea));
    EXPECT_EQ(nullptr, Launch(&secondEnded));
    ASSERT_TRUE(RunUntil([&] { return firstEnded == round || firstErrors > 0; }));
    ASSERT_EQ(0, firstErrors);
  }

  auto second = Launch(&secondEnded);
  ASSERT_TRUE(second);
  ASSERT_TRUE(RunUntil([&] { return firstErrors == 1; }));
  EXPECT_EQ(1u, Logged("device taken by another scroller"));
  first->SetNextPicture(Picture(10, 10));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, first->Start(kDestination, kArea));
  EXPECT_FALSE(first->Ready());
  second->SetNextPicture(Picture(100, 20));
  ASSERT_EQ(NS_OK, second->Start(kDestination, kArea));
  ASSERT_TRUE(RunUntil([&] { return secondEnded == 1; }));
  first->Destroy();
  EXPECT_TRUE(second->Ready());
  EXPECT_EQ(1u, mCapture->Count("scroller", "exit thread"));
  EXPECT_EQ(30, firstEnded);
  EXPECT_EQ(1, firstErrors);
}

TEST_F(ScrollControlTest, AnEmptyDestinationPausesTheScrollUntilItHasRoomAgain) {
  const Rect rightHalf{960, 0, 960, 1080};
  struct Place {
    Rect destination, area;
  };
  struct Case {
    const char* name;
    Place start;
    std::vector<Place> then;  // none: destroyed while it waits
  };
  const Case cases[] = {
      {"slid in from beyond the right edge",
       {{2000, 500, 400, 100}, kArea},
       {{{1800, 500, 400, 100}, kArea},
        {{1500, 500, 400, 100}, kArea},
        {{1000, 500, 400, 100}, kArea},
        {{100, 500, 400, 100}, kArea}}},
      {"moved back from the right edge", {{1950, 500, 400, 100}, kArea}, {{kDestination, kArea}}},
      {"given its height back", {{100, 500, 400, 0}, kArea}, {{kDestination, kArea}}},
      {"reached by the display area", {kDestination, rightHalf}, {{kDestination, kArea}}},
      {"never back", {{2000, 500, 400, 100}, kArea}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ended = 0;
    size_t waits = Logged("wait for buffer");
    auto control = Launch(&ended);
    ASSERT_TRUE(control);
    ASSERT_TRUE(WaitsAgain(waits));
    mDevices->ClearLog();
    control->SetNextPicture(Picture(100, 20));
    waits = Logged("wait for buffer");
    ASSERT_EQ(NS_OK, control->Start(c.start.destination, c.start.area));
    ASSERT_TRUE(WaitsAgain(waits));
    Idle();
    EXPECT_EQ(0u, Count(kCmdSet));
    EXPECT_EQ(0, ended);
    for (const Place& place : c.then) {
      ASSERT_EQ(NS_OK, control->MoveDestination(place.destination, place.area));
    }
    if (!c.then.empty()) {
      ASSERT_TRUE(RunUntil([&] { return ended == 1; }));
      EXPECT_LE(1u, Count(kCmdSet));
    }
    const size_t exits = Logged("exit thread");
    control->Destroy();
    EXPECT_EQ(exits + 1, Logged("exit thread"));
  }
  EXPECT_EQ(0u, Logged("error with init driver"));
}

TEST_F(ScrollControlTest, DestroyClosesOnceAndLeavesNothing) {
  int ended = 0;
  auto control = Launch(&ended);
  ASSERT_TRUE(control);
  control->SetNextPicture(Picture(100, 20));
  ASSERT_EQ(NS_OK, control->Start(kDestination, kArea));
  ASSERT_TRUE(RunUntil([&] { return Count(kCmdWait) == 1; }));
  control->Destroy();
  control->Destroy();
  control = nullptr;
  EXPECT_EQ(1u, Count(kCmdUnlock));
  EXPECT_EQ(0u, mDevices->AllocatedBuffers());
  EXPECT_EQ(0u, mDevices->Mappings());
  EXPECT_EQ(0u, mDevices->OpenDescriptors());
  EXPECT_FALSE(ScrollControl::TakeEndedScrollersDevice());
}

// Destroy closes the driver while the control thread waits on it, without
// either lock; the wait then fails (EBADF). The scroll ends there, quietly:
// no error is logged or told.
TEST_F(ScrollControlTest, AWaitThatFailsOnAClosedDriverIsNoError) {
  mDevices->FailWaitsEndedByClose();
  for (int i = 0; i < 10; ++i) {
    int ended = 0;
    auto control = Launch(&ended);
    ASSERT_TRUE(control);
    control->SetNextPicture(Picture(100, 20));
    mDevices->ClearLog();
    const size_t exits = Logged("exit thread");
    ASSERT_EQ(NS_OK, control->Start(kDestination, kArea));
    ASSERT_TRUE(RunUntil([&] { return Count(kCmdWait) == 1; }));
    control->Destroy();
    EXPECT_EQ(exits + 1, Logged("exit thread"));
    NS_ProcessPendingEvents(nullptr);
  }
  for (const vemto::testing::CapturedMessage& message : mCapture->Messages())
    EXPECT_NE("ERROR", message.level) << message.logger << ": " << message.text;
}

TEST_F(ScrollControlTest, DestroyedAsSoonAsLaunchedItEndsWithoutDrawing) {
  // The thread lets go of mLock before it fills the buffers; a Destroy in
  // that gap has freed them.
  for (int i = 0; i < 20; ++i) {
    int ended = 0;
    auto control = Launch(&ended);
    ASSERT_TRUE(control);
    control->Destroy();
    EXPECT_EQ(0u, mDevices->AllocatedBuffers());
  }
  EXPECT_EQ(20u, Count(kCmdUnlock));
}

TEST_F(ScrollControlTest, PicturesHandedOverFromAnotherThreadAreNeverLost) {
  int ended = 0;
  auto control = Launch(&ended);
  ASSERT_TRUE(control);
  std::atomic<bool> stop{false};
  std::thread copier([&] {
    while (!stop) control->SetNextPicture(Picture(64, 8));
  });
  int started = 0;
  // Each Start takes whatever picture the copier handed over last.
  while (started < 50) started += NS_SUCCEEDED(control->Start(kDestination, kArea));
  stop = true;
  copier.join();
  control->Destroy();
}

}  // namespace
