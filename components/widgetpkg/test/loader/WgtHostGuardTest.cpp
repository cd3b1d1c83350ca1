// The guard of an opened package: its zip reader lock, the end of the
// page's load, cancellation and destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/nsWgtHostGuard.h"
#include "module/nsWgtModule.h"
#include "nsComponentManagerUtils.h"
#include "nsILoadGroup.h"
#include "nsIWgtProtocolHandler.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostModel.h"
#include "vemto/LogCapture.h"
#include "vemto/RecordingArchiveHandler.h"
#include "vemto/TemporaryProfile.h"

namespace {

using vemto::test::RecordingArchiveHandler;
using Calls = std::vector<std::string>;

// Runs a guard against a recording handler, so tests can compare the exact order of lock, unlock
// and unregister calls. No package is opened; "k1" is just the key the guard passes on.
class WgtHostGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("widgetpkg-guard"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    // The module's load step is called by hand and has to succeed before its classes are
    // registered; TearDown calls the matching unload step after the core has shut down.
    ASSERT_EQ(NS_OK, vemto::widgetpkg::kModule.loadProc());
    ASSERT_EQ(NS_OK, vemto::core::RegisterModule(&vemto::widgetpkg::kModule));
    // Installed after the module is registered and before the service is fetched, so that mHandler
    // is the recorder and not the real handler.
    ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install());
    mHandler = do_GetService(NS_WGTPROTOCOLHANDLER_CONTRACTID);
    ASSERT_TRUE(mHandler);
  }
  void TearDown() override {
    // Releases the handler while the component registry still exists.
    mHandler = nullptr;
    vemto::core::Shutdown();
    vemto::widgetpkg::kModule.unloadProc();
    mProfile.Remove();
  }

  vemto::test::TemporaryProfile mProfile;
  nsCOMPtr<nsIWgtProtocolHandler> mHandler;
};

// Takes a guard through a normal load: lock, start, stop, delayed unlock, destruction. The
// recorded calls are compared after each stage, so an unlock that came too early or twice would
// show.
TEST_F(WgtHostGuardTest, LocksOnceAndUnlocksOnTheMainThreadWhenThePageStops) {
  vemto::testing::LogCapture capture;
  RefPtr<nsWgtHostGuard> guard = new nsWgtHostGuard(mHandler, "k1"_ns);
  RefPtr<vemto::test::WebProgress> progress = new vemto::test::WebProgress();
  progress->AddProgressListener(guard, nsIWebProgress::NOTIFY_STATE_ALL);
  EXPECT_EQ(NS_OK, guard->lockZipReader());
  // A second lock is refused by the guard itself; the call list further down still holds a single
  // LockZipReader.
  EXPECT_EQ(NS_ERROR_FAILURE, guard->lockZipReader());
  EXPECT_EQ(1u, capture.Count("debug", "'NS_ENSURE_TRUE(!mLocked) failed'"));

  // Only the stop of the load counts.
  EXPECT_EQ(NS_OK, guard->OnStateChange(progress, nullptr,
                                        nsIWebProgressListener::STATE_START |
                                            nsIWebProgressListener::STATE_IS_DOCUMENT,
                                        NS_OK));
  EXPECT_EQ(1u, progress->listeners.size());
  EXPECT_EQ(NS_OK, guard->OnStateChange(progress, nullptr,
                                        nsIWebProgressListener::STATE_STOP |
                                            nsIWebProgressListener::STATE_IS_DOCUMENT,
                                        NS_OK));
  // The stop has been handled, but the unlock is only queued as an event. The listener, in
  // contrast, is removed at once, so a later notification cannot queue a second unlock.
  EXPECT_EQ((Calls{"LockZipReader k1"}), RecordingArchiveHandler::Calls());
  EXPECT_EQ(0u, progress->listeners.size());
  EXPECT_EQ(1, progress->removed);
  NS_ProcessPendingEvents(nullptr);
  EXPECT_EQ((Calls{"LockZipReader k1", "UnlockZipReader k1"}), RecordingArchiveHandler::Calls());

  // Unlocked already: going away only unregisters.
  guard = nullptr;
  EXPECT_EQ((Calls{"LockZipReader k1", "UnlockZipReader k1", "Unregister k1"}),
            RecordingArchiveHandler::Calls());
}

// No events are processed here: the destructor unlocks directly, and does so before it unregisters
// the package, while the key is still known to the handler.
TEST_F(WgtHostGuardTest, GoingAwayLockedUnlocksThenUnregisters) {
  RefPtr<nsWgtHostGuard> guard = new nsWgtHostGuard(mHandler, "k1"_ns);
  ASSERT_EQ(NS_OK, guard->lockZipReader());
  guard = nullptr;
  EXPECT_EQ((Calls{"LockZipReader k1", "UnlockZipReader k1", "Unregister k1"}),
            RecordingArchiveHandler::Calls());
}

TEST_F(WgtHostGuardTest, ACancelledGuardStays300Milliseconds) {
  // Virtual time is switched on before any timer exists, so the test decides exactly when the
  // timer fires.
  vemto::clock::UseVirtualTime(0);
  nsCOMPtr<nsILoadGroup> group = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
  {
    RefPtr<nsWgtHostGuard> guard = new nsWgtHostGuard(mHandler, "k1"_ns);
    // Joining the group gives it a reference to the guard, which keeps the guard alive when the
    // local pointer goes at the end of this block.
    ASSERT_EQ(NS_OK, guard->SetLoadGroup(group));
    nsAutoCString name;
    bool pending = false;
    // Starts with a value other than the one set below, so the check cannot pass on an untouched
    // variable.
    uint32_t flags = 7;
    guard->GetName(name);
    guard->IsPending(&pending);
    guard->SetLoadFlags(1);
    guard->GetLoadFlags(&flags);
    EXPECT_STREQ("nsWgtHostGuard", name.get());
    EXPECT_TRUE(pending);
    EXPECT_EQ(1u, flags);
    EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, guard->Suspend());
  }
  // Cancelling the group cancels the guard, which arms a timer that holds a reference to it and so
  // delays its destruction.
  ASSERT_EQ(NS_OK, group->Cancel(NS_BINDING_ABORTED));
  group = nullptr;  // the group's reference goes; the armed timer's stays
  vemto::clock::Advance(299);
  NS_ProcessPendingEvents(nullptr);
  // At 299 milliseconds nothing has been recorded, so the package is still registered; the next
  // millisecond reaches 300 and fires the timer.
  EXPECT_TRUE(RecordingArchiveHandler::Calls().empty());
  vemto::clock::Advance(1);
  NS_ProcessPendingEvents(nullptr);
  // Losing the timer's reference destroys the guard. It had taken no lock, so there is an
  // unregister call but no unlock.
  EXPECT_EQ((Calls{"Unregister k1"}), RecordingArchiveHandler::Calls());
}

}  // namespace
