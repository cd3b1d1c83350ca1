// NS_InvokeLater: a forgotten callback runs once on its thread after the
// delay, then gets Cleanup with Notify's result.
#include <atomic>

#include "ComponentModelFixture.h"
#include "nsThreadUtils.h"
#include "prthread.h"
#include "vemto/Clock.h"
#include "vemto/TestMainLoop.h"
#include "vemto/threads/nsTimerCallback.h"

namespace {

using vemto::threads::NS_InvokeLater;

// Lives on the test's stack and outlives the callback, so the outcome can still be read once the
// callback is gone. The fields are atomic because a callback may run on a worker thread.
// cleanupResult starts at a value that no test here expects, so a missing Cleanup shows up.
struct CallRecord {
  std::atomic<int> notified{0};
  std::atomic<int> cleanups{0};
  std::atomic<nsresult> cleanupResult{NS_ERROR_UNEXPECTED};
  std::atomic<PRThread*> thread{nullptr};
  std::atomic<bool> cleanedUpAfterNotify{false};
  std::atomic<bool> destroyed{false};
};

// Like the server core's: holds what it needs and reports to a record.
class RecordingCall final : public vemto::threads::nsTimerCallback {
 public:
  RecordingCall(CallRecord* record, nsresult result) : mRecord(record), mResult(result) {}
  NS_IMETHOD Notify(nsITimer*) override {
    mRecord->thread = PR_GetCurrentThread();
    ++mRecord->notified;
    return mResult;
  }
  void Cleanup(nsresult rv) override {
    // Samples the count at this moment: it stays false if Cleanup comes before Notify or, as at
    // shutdown, without it.
    mRecord->cleanedUpAfterNotify = mRecord->notified.load() > 0;
    mRecord->cleanupResult = rv;
    ++mRecord->cleanups;
  }

 private:
  // Private, so a test can neither put one on the stack nor delete it directly; the flag shows
  // that the last reference has gone.
  ~RecordingCall() override { mRecord->destroyed = true; }
  CallRecord* mRecord;
  nsresult mResult;
};

class DeferredCall : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    vemto::clock::UseVirtualTime(0);
  }
  // Time moves first and main's events run second, so a call that falls due within ms has run on
  // return. A failed ASSERT leaves only this helper, not the calling test.
  void AdvanceAndRun(int64_t ms) {
    vemto::clock::Advance(ms);
    ASSERT_EQ(NS_OK, NS_ProcessPendingEvents(nullptr));
  }
};

TEST_F(DeferredCall, RunsOnceOnMainAfterTheDelayThenCleansUp) {
  // A one-shot call whose Notify fails must behave like one that succeeds, except for the result
  // handed to Cleanup.
  for (nsresult result : {NS_OK, NS_ERROR_FAILURE}) {
    SCOPED_TRACE(result);
    CallRecord record;
    ASSERT_EQ(NS_OK, NS_InvokeLater(new RecordingCall(&record, result), nullptr,
                                    nsITimer::TYPE_ONE_SHOT, 5000));
    // One millisecond short of the 5000 delay nothing may run; the next step of 1 reaches it
    // exactly.
    AdvanceAndRun(4999);
    EXPECT_EQ(0, record.notified.load());
    EXPECT_FALSE(record.destroyed.load());  // kept alive while waiting
    AdvanceAndRun(1);
    EXPECT_EQ(1, record.notified.load());
    EXPECT_EQ(PR_GetCurrentThread(), record.thread.load());
    EXPECT_EQ(1, record.cleanups.load());
    EXPECT_TRUE(record.cleanedUpAfterNotify.load());
    EXPECT_EQ(result, record.cleanupResult.load());
    EXPECT_TRUE(record.destroyed.load());
    AdvanceAndRun(60'000);
    EXPECT_EQ(1, record.notified.load());
  }
}

TEST_F(DeferredCall, RunsOnTheGivenTarget) {
  nsCOMPtr<nsIThread> worker;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(worker)));
  PRThread* workerPR = nullptr;
  worker->GetPRThread(&workerPR);
  CallRecord record;
  ASSERT_EQ(NS_OK,
            NS_InvokeLater(new RecordingCall(&record, NS_OK), worker, nsITimer::TYPE_ONE_SHOT, 10));
  vemto::clock::Advance(10);
  // Time has to advance before this, while the worker still accepts events. Once Shutdown returns
  // the worker has finished, so the record can be read without waiting.
  ASSERT_EQ(NS_OK, worker->Shutdown());  // runs what was posted to it
  EXPECT_EQ(1, record.notified.load());
  EXPECT_EQ(workerPR, record.thread.load());
  EXPECT_EQ(1, record.cleanups.load());
  EXPECT_TRUE(record.destroyed.load());
}

TEST_F(DeferredCall, RealClockDelayWorksToo) {
  vemto::clock::UseRealTime();
  CallRecord record;
  ASSERT_EQ(NS_OK, NS_InvokeLater(new RecordingCall(&record, NS_OK), nullptr,
                                  nsITimer::TYPE_ONE_SHOT, 20));
  // Waits for Cleanup, not Notify, because it is the last step recorded; the 10000 limit only
  // keeps a lost call from hanging the test.
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return record.cleanups.load() == 1; }, 10000));
  EXPECT_EQ(1, record.notified.load());
}

TEST_F(DeferredCall, RepeatingCallStopsWhenNotifyFails) {
  CallRecord record;
  class FailsThirdTime final : public vemto::threads::nsTimerCallback {
   public:
    explicit FailsThirdTime(CallRecord* record) : mRecord(record) {}
    NS_IMETHOD Notify(nsITimer*) override {
      // Calls 1 and 2 return NS_OK and keep the timer repeating; call 3 returns the error that
      // ends it.
      return ++mRecord->notified == 3 ? NS_ERROR_ABORT : NS_OK;
    }
    void Cleanup(nsresult rv) override {
      mRecord->cleanupResult = rv;
      ++mRecord->cleanups;
    }

   private:
    CallRecord* mRecord;
  };
  ASSERT_EQ(NS_OK, NS_InvokeLater(new FailsThirdTime(&record), nullptr,
                                  nsITimer::TYPE_REPEATING_SLACK, 100));
  // Six periods of 100 pass, so a timer that ignored the failure would reach a count of 6 instead
  // of 3.
  for (int i = 0; i < 6; ++i) AdvanceAndRun(100);
  EXPECT_EQ(3, record.notified.load());
  EXPECT_EQ(1, record.cleanups.load());
  EXPECT_EQ(NS_ERROR_ABORT, record.cleanupResult.load());
}

TEST_F(DeferredCall, ACallDroppedAtShutdownIsStillCleanedUp) {
  CallRecord record;
  ASSERT_EQ(NS_OK, NS_InvokeLater(new RecordingCall(&record, NS_OK), nullptr,
                                  nsITimer::TYPE_ONE_SHOT, 60'000));
  // Virtual time has not moved, so the call is not yet due. With no Notify result to pass on,
  // Cleanup gets NS_ERROR_ABORT.
  vemto::core::Shutdown();
  EXPECT_EQ(0, record.notified.load());
  EXPECT_EQ(1, record.cleanups.load());
  EXPECT_EQ(NS_ERROR_ABORT, record.cleanupResult.load());
  EXPECT_TRUE(record.destroyed.load());
  ASSERT_EQ(NS_OK, vemto::core::Startup());
}

TEST_F(DeferredCall, RefusesANullCallback) {
  EXPECT_EQ(NS_ERROR_INVALID_ARG, NS_InvokeLater(nullptr, nullptr, nsITimer::TYPE_ONE_SHOT, 0));
}

}  // namespace
