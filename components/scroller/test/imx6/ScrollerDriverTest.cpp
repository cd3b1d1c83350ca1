// The driver against simulated devices: the commands it sends, in which
// states, with which payloads, and what it holds of the IPU after close.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "geometry/Conversions.h"
#include "imx6/ScrollerCommands.h"
#include "imx6/nsTrsScrollerDriver.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"
#include "vemto/SimulatedDevices.h"

namespace {

using namespace vemto::scroller;
using Commands = std::vector<uint32_t>;

// All drivers of a test talk to the same simulated devices, so the command log shows their calls
// interleaved in the order they were made.
class ScrollerDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
    mDevices = std::make_unique<vemto::testing::SimulatedDevices>();
  }
  // Drivers are locals of the test bodies and are gone by now, so none outlives the devices it has
  // open.
  void TearDown() override {
    mDevices.reset();
    mCapture.reset();
    vemto::core::Shutdown();
  }

  // A driver with the device open and locked and its pixel format chosen.
  std::unique_ptr<nsTrsScrollerDriver> Locked() {
    // The order matters: locking needs the open device, and configure needs both the lock and the
    // pixel format. This leaves one kCmdLock in the log, which tests drop with Sent() when they
    // want to count from here.
    auto driver = std::make_unique<nsTrsScrollerDriver>();
    EXPECT_EQ(NS_OK, driver->create());
    EXPECT_EQ(NS_OK, driver->lock());
    EXPECT_EQ(NS_OK, driver->configureChroma());
    return driver;
  }
  // Commands sent since the last call.
  Commands Sent() {
    // The list is copied before the log is cleared, so successive calls return separate stretches
    // of commands.
    Commands sent = mDevices->Commands();
    mDevices->ClearLog();
    return sent;
  }

  std::unique_ptr<vemto::testing::LogCapture> mCapture;
  std::unique_ptr<vemto::testing::SimulatedDevices> mDevices;
};

TEST_F(ScrollerDriverTest, ConfigureSizesTheSurfaceAndSendsTheStepPerTick) {
  // Travel is the surface length less the display's: 2880 - 1920 = 960 across, 1632 - 1080 = 552
  // down. Across, an odd step moves up to the next even one, so 3 becomes 4 pixels or 16 bytes,
  // and -3 becomes -2 or -8 bytes; 0 is raised to 2. Down, a step counts whole rows: 2 * 1536 =
  // 3072. Negative steps start one cycle in and run back to 0: 120 pixels * 4 = 480 bytes, or 120
  // rows * 1536 = 184320.
  struct Case {
    uint16_t direction;
    int16_t pixelsPerTick;
    uint32_t width, height, stride;
    int32_t bytesPerTick;
    uint8_t code;
    uint16_t ticks;
    int32_t startOffset;
    int16_t pixelsPerCycle;
  } cases[] = {
      {kRightToLeft, 3, 2880, 224, 11520, 16, 1, 60, 0, 240},
      {kRightToLeft, 4, 2880, 224, 11520, 16, 1, 60, 0, 240},
      {kLeftToRight, -3, 2880, 224, 11520, -8, 2, 60, 480, -120},
      {kRightToLeft, 0, 2880, 224, 11520, 8, 1, 60, 0, 120},
      {kBottomToTop, 2, 384, 1632, 1536, 3072, 4, 60, 0, 120},
      {kTopToBottom, -2, 384, 1632, 1536, -3072, 3, 60, 184320, -120},
      // A step beyond the travel (960) is cut to it: one tick per cycle.
      {kRightToLeft, 32766, 2880, 224, 11520, 3840, 1, 1, 0, 960},
  };
  auto driver = Locked();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << " " << c.pixelsPerTick);
    // Dropped for each row, so the single record expected below is the one this configure sent.
    mDevices->ClearLog();
    ChromaSurface surface;
    int16_t cycle = 0;
    ASSERT_EQ(NS_OK,
              driver->configure(0, c.pixelsPerTick, cycle, c.direction, surface, 1920, 1080, 60));
    EXPECT_EQ(c.width, surface.width);
    EXPECT_EQ(c.height, surface.height);
    EXPECT_EQ(c.stride, surface.stride);
    EXPECT_EQ(c.pixelsPerCycle, cycle);
    auto log = mDevices->Log();
    ASSERT_EQ(1u, log.size());
    // The expected record is built field by field at its byte offsets and compared whole, so a
    // stray value in a byte between the fields fails too.
    cmd_scroller_t record(kCmdConfigure);
    record.put<int32_t>(4, c.bytesPerTick);
    record.put<uint8_t>(8, c.code);
    record.put<uint16_t>(10, c.ticks);
    record.put<int32_t>(12, c.startOffset);
    EXPECT_EQ(0, memcmp(record.bytes, log[0].bytes, sizeof record.bytes));
  }
}

TEST_F(ScrollerDriverTest, ConfigureRefusesACycleThatDoesNotFit) {
  auto driver = Locked();
  Sent();
  ChromaSurface surface;
  // A value no cycle here would give, to show that a refused configure leaves the caller's
  // variable alone.
  int16_t cycle = 7;
  // No refresh: no tick per cycle.
  EXPECT_EQ(NS_ERROR_FAILURE, driver->configure(0, 2, cycle, kRightToLeft, surface, 1920, 1080, 0));
  // Travel 32769 at 16384 per tick: two ticks are 32768 pixels, past int16.
  EXPECT_EQ(NS_ERROR_FAILURE,
            driver->configure(0, 16384, cycle, kRightToLeft, surface, 65535, 1080, 60));
  EXPECT_EQ(7, cycle);
  EXPECT_EQ(Commands{}, Sent());
  // The call without a refresh rate reports a rate of 0, so it does not add to this count.
  EXPECT_EQ(1u,
            mCapture->Count("scroller.driver",
                            "no scroll cycle fits (travel 32769, step 16384, refresh rate 60)"));

  // A driver that was never locked is turned away by its own state check, before the sizes matter.
  nsTrsScrollerDriver unlocked;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED,
            unlocked.configure(0, 2, cycle, kRightToLeft, surface, 1920, 1080, 60));
  EXPECT_EQ(1u, mCapture->Count("debug", "'NS_ENSURE_TRUE(mLocked && mChroma) failed'"));
}

// Opening the device is shared, locking it is exclusive: create succeeds for both drivers, and the
// second gets the lock once the first has closed.
TEST_F(ScrollerDriverTest, ASecondOpenerCannotLockTheDevice) {
  auto first = Locked();
  nsTrsScrollerDriver second;
  ASSERT_EQ(NS_OK, second.create());
  EXPECT_EQ(NS_ERROR_FAILURE, second.lock());
  EXPECT_FALSE(second.locked());
  first->close();
  EXPECT_EQ(NS_OK, second.lock());
  EXPECT_EQ(NS_OK, second.lock());  // already held: no second command
  // In order: the first driver's lock, the second's refused attempt, the unlock sent by close, and
  // the lock that succeeded. Refused commands are logged as well.
  EXPECT_EQ((Commands{kCmdLock, kCmdLock, kCmdUnlock, kCmdLock}), Sent());
  // With the node gone create gets no descriptor, and lock must stop at that instead of sending a
  // command.
  mDevices->RemoveNode(kScrollerDevice);
  nsTrsScrollerDriver third;
  EXPECT_EQ(NS_ERROR_FAILURE, third.create());
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, third.lock());
  EXPECT_EQ(1u, mCapture->Count("debug", "'NS_ENSURE_TRUE(mFd != -1) failed'"));
}

TEST_F(ScrollerDriverTest, BuffersAreMappedAndAllGivenBackOnClose) {
  auto driver = Locked();
  ASSERT_EQ(NS_OK, driver->allocSurfaces(2880, 224, 11520));
  EXPECT_EQ(2u, mDevices->AllocatedBuffers());
  EXPECT_EQ(2u, mDevices->Mappings());
  ASSERT_TRUE(driver->surface(0) && driver->surface(1));
  EXPECT_NE(driver->surface(0), driver->surface(1));
  // Touches the last byte, 11520 * 224 - 1 = 2580479. A mapping shorter than stride times height
  // would not reach it.
  driver->surface(1)[11520 * 224 - 1] = 0x5A;  // the whole buffer is writable
  EXPECT_EQ(NS_ERROR_FAILURE, driver->allocSurfaces(2880, 224, 11520));  // already there
  EXPECT_EQ(NS_ERROR_FAILURE, driver->allocSurfaces(2880, 224, 65535));
  // One call has to undo everything: mappings, buffers, the lock and the open descriptors. The
  // counters below would show whatever was missed.
  driver->close();
  EXPECT_EQ(0u, mDevices->AllocatedBuffers());
  EXPECT_EQ(0u, mDevices->Mappings());
  EXPECT_EQ(0u, mDevices->OpenDescriptors());
  EXPECT_EQ(nullptr, driver->surface(0));
  driver->close();  // closed already: nothing
  // One unlock for two calls of close. Buffer requests go to another device and do not appear in
  // this log.
  EXPECT_EQ((Commands{kCmdLock, kCmdUnlock}), Sent());

  // Closing a driver that was never opened must send nothing, since it holds no lock to give back.
  nsTrsScrollerDriver never;
  never.close();
  EXPECT_EQ(Commands{}, Sent());
}

TEST_F(ScrollerDriverTest, AFailedMappingGivesEveryBufferBack) {
  // The number tells which mapping fails. With 2, the first buffer is already allocated and mapped
  // and has to be undone along with the second.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    auto driver = Locked();
    mDevices->FailMapping(failing);
    EXPECT_EQ(NS_ERROR_FAILURE, driver->allocSurfaces(64, 8, 256));
    EXPECT_EQ(0u, mDevices->AllocatedBuffers());
    EXPECT_EQ(0u, mDevices->Mappings());
    EXPECT_EQ(1u, mDevices->OpenDescriptors());  // the scroller device only
    // Gives up the exclusive lock, which the next driver asks for.
    driver->close();
  }
  auto driver = Locked();
  mDevices->FailAllocation(2);
  EXPECT_EQ(NS_ERROR_FAILURE, driver->allocSurfaces(64, 8, 256));
  EXPECT_EQ(0u, mDevices->AllocatedBuffers());
  // Three failures in all, two from the loop and one from the allocation above. The number in
  // brackets may be 0 or -1, so both forms are added up.
  EXPECT_EQ(3u, mCapture->Count("scroller.driver", "ioctl IPU_ALLOC failed (0)") +
                    mCapture->Count("scroller.driver", "ioctl IPU_ALLOC failed (-1)"));
  EXPECT_EQ(NS_OK, driver->allocSurfaces(64, 8, 256));  // nothing was left behind
}

// Five calls lead to three commands. The last four arguments of setDest and the second of
// setVisibility are varied on purpose: they must not make an unchanged setting look new.
TEST_F(ScrollerDriverTest, CachedDestinationAndVisibilitySendNothing) {
  auto driver = Locked();
  Sent();
  EXPECT_EQ(NS_OK, driver->setDest(10, -20, 300, 40, 0, 0, 0, 0));
  EXPECT_EQ(NS_OK, driver->setDest(10, -20, 300, 40, 1, 1, 1, 1));
  EXPECT_EQ(NS_OK, driver->setVisibility(true, false));
  EXPECT_EQ(NS_OK, driver->setVisibility(true, true));
  EXPECT_EQ(NS_OK, driver->setVisibility(false, false));  // hidden is news again
  auto log = mDevices->Log();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(kCmdSetDest, log[0].command());
  // Position is read as signed 32 bits, so -20 above the top edge survives; the size takes two
  // unsigned 16-bit fields.
  EXPECT_EQ(10, log[0].get<int32_t>(4));
  EXPECT_EQ(-20, log[0].get<int32_t>(8));
  EXPECT_EQ(300, log[0].get<uint16_t>(12));
  EXPECT_EQ(40, log[0].get<uint16_t>(14));
  EXPECT_EQ(1, log[1].get<uint8_t>(4));
  EXPECT_EQ(0, log[2].get<uint8_t>(4));
  mDevices->ClearLog();

  // A refused change is not remembered: the next call tries again.
  mDevices->FailCommand(kCmdSetVisibility);
  // The device last accepted hidden. If the refused value were remembered, the repeated call would
  // count as unchanged and the scroller would stay hidden.
  EXPECT_EQ(NS_ERROR_FAILURE, driver->setVisibility(true, false));
  mDevices->FailCommand(kCmdSetVisibility, false);
  EXPECT_EQ(NS_OK, driver->setVisibility(true, false));
  mDevices->FailCommand(kCmdSetDest);
  EXPECT_EQ(NS_ERROR_FAILURE, driver->setDest(1, 2, 3, 4, 0, 0, 0, 0));
  mDevices->FailCommand(kCmdSetDest, false);
  EXPECT_EQ(NS_OK, driver->setDest(1, 2, 3, 4, 0, 0, 0, 0));
  // Each pair is a refused command and its repeat.
  EXPECT_EQ((Commands{kCmdSetVisibility, kCmdSetVisibility, kCmdSetDest, kCmdSetDest}), Sent());
  EXPECT_EQ(1u, mCapture->Count("scroller.driver", "Error while setting visibility 1"));
  EXPECT_EQ(1u, mCapture->Count("scroller.driver", "Error while setting dest 1,2 (3,4)"));
}

TEST_F(ScrollerDriverTest, CommandsGoOutOnlyInTheirStates) {
  nsTrsScrollerDriver closed;
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type.
  for (auto call : {+[](nsTrsScrollerDriver& d) { return d.on(0); },
                    +[](nsTrsScrollerDriver& d) { return d.start(); },
                    +[](nsTrsScrollerDriver& d) { return d.wait(0); },
                    +[](nsTrsScrollerDriver& d) { return d.set(0); },
                    +[](nsTrsScrollerDriver& d) { return d.init(); },
                    +[](nsTrsScrollerDriver& d) { return d.setVisibility(true, false); }})
    EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, call(closed));
  // These two return nothing, so an empty command log is the proof that they did not reach the
  // device.
  closed.off();
  closed.stop();
  EXPECT_EQ(Commands{}, Sent());

  auto driver = Locked();
  Sent();
  // Succeeds on a locked driver without sending a command, as the empty log below confirms.
  EXPECT_EQ(NS_OK, driver->init());
  EXPECT_EQ(NS_OK, driver->wait(0));  // not started: the device is not asked
  driver->off();
  driver->stop();
  EXPECT_EQ(NS_ERROR_FAILURE, driver->on(0));  // no buffers yet
  EXPECT_EQ(Commands{}, Sent());
  EXPECT_EQ(1u, mCapture->Count("scroller.driver", "no availlable buffer 0"));

  ASSERT_EQ(NS_OK, driver->allocSurfaces(64, 8, 256));
  // Doubled calls of on, start, off and stop must each send one command, while set goes out for
  // each buffer.
  EXPECT_EQ(NS_OK, driver->set(0));
  EXPECT_EQ(NS_OK, driver->on(0));
  EXPECT_EQ(NS_OK, driver->on(0));
  EXPECT_EQ(NS_OK, driver->set(1));
  EXPECT_EQ(NS_OK, driver->start());
  EXPECT_EQ(NS_OK, driver->start());
  driver->off();
  driver->off();
  driver->stop();
  driver->stop();
  // Taken before Sent(), which clears the log; the payload checks need the full records.
  auto log = mDevices->Log();
  EXPECT_EQ((Commands{kCmdSet, kCmdOn, kCmdSet, kCmdStart, kCmdOff, kCmdStop}), Sent());
  // The record for on carries the two buffers at offsets 4 and 8, which must differ, then width,
  // height and stride. The stride of 256 bytes is 256 / 4 = 64 words.
  EXPECT_EQ(64u, log[1].get<uint32_t>(12));
  EXPECT_EQ(8u, log[1].get<uint32_t>(16));
  EXPECT_EQ(64u, log[1].get<uint32_t>(20));  // stride in words
  EXPECT_NE(log[1].get<uint32_t>(4), log[1].get<uint32_t>(8));

  // Failed stop and unlock still count as done.
  ASSERT_EQ(NS_OK, driver->on(0));
  ASSERT_EQ(NS_OK, driver->start());
  // The device refuses both commands, yet the driver must end up stopped and unlocked, so that a
  // later start is rejected by the state check. Each refusal leaves one line in the debug log.
  mDevices->FailCommand(kCmdStop);
  mDevices->FailCommand(kCmdUnlock);
  driver->stop();
  driver->unlock();
  EXPECT_FALSE(driver->locked());
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, driver->start());
  EXPECT_EQ(2u, mCapture->Count("debug", "'NS_ENSURE_SUCCESS(rv, ) failed'"));
}

TEST_F(ScrollerDriverTest, WaitBlocksUntilTheDeviceIsDoneWithTheBuffer) {
  // Time moves only through Advance, in milliseconds, so the test can stop just short of the
  // buffer change.
  vemto::clock::UseVirtualTime(1'000'000'000);
  auto driver = Locked();
  ChromaSurface surface;
  int16_t cycle = 0;
  ASSERT_EQ(NS_OK, driver->configure(0, 3, cycle, kRightToLeft, surface, 1920, 1080, 60));
  ASSERT_EQ(NS_OK, driver->allocSurfaces(uint16_t(surface.width), uint16_t(surface.height),
                                         surface.stride));
  ASSERT_EQ(NS_OK, driver->set(0));
  ASSERT_EQ(NS_OK, driver->on(0));
  // The second buffer is queued before the start, so the device has something to change to when
  // the first is done.
  ASSERT_EQ(NS_OK, driver->set(1));
  ASSERT_EQ(NS_OK, driver->start());
  // Written by the waiting thread and read by this one, hence atomic.
  std::atomic<bool> done{false};
  // wait blocks until the clock moves on, and this thread is the one that moves it, so the call
  // needs a thread of its own.
  std::thread waiter([&] {
    EXPECT_EQ(NS_OK, driver->wait(0));
    done = true;
  });
  // 60 ticks at 60 Hz: buffer 0 stays on screen for one second.
  vemto::clock::Advance(990);
  EXPECT_EQ(0, mDevices->OnScreen());
  EXPECT_FALSE(done);
  vemto::clock::Advance(10);
  // Returns only once wait has come back; a wait that missed the change would hang here.
  waiter.join();
  EXPECT_EQ(1, mDevices->OnScreen());
  // Later tests in the same process expect the clock to run by itself.
  vemto::clock::UseRealTime();
}

}  // namespace
