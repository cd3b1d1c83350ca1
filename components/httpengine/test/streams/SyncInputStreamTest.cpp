// Blocking reads of an asynchronous pipe: the reading thread waits for the
// writer while it keeps running the events sent to it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "HttpTestSupport.h"
#include "mozilla/RefPtr.h"
#include "nsIThread.h"
#include "nsStreamUtils.h"
#include "nsThreadUtils.h"
#include "streams/nsHttpdSyncInputStream.h"

namespace {

// Flags set by one thread and awaited by another. The bound only keeps a
// broken build from hanging the suite; passing never depends on it.
class Flags {
 public:
  void Set(bool& flag) {
    std::lock_guard guard(mLock);
    flag = true;
    mChanged.notify_all();
  }
  bool WaitFor(const bool& flag) {
    std::unique_lock guard(mLock);
    return mChanged.wait_for(guard, std::chrono::seconds(30), [&] { return flag; });
  }
  bool Get(const bool& flag) {
    std::lock_guard guard(mLock);
    return flag;
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
};

class SyncInputStreamTest : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    ASSERT_EQ(NS_OK, NS_NewAsyncPipe(getter_AddRefs(mIn), getter_AddRefs(mOut), true, false));
    ASSERT_EQ(NS_OK, mSync->Init(mIn));
  }

  // A read on another thread of the empty pipe, which then gets "hello" or
  // is closed.
  void CheckBlockingRead(bool closeInstead) {
    nsCOMPtr<nsIThread> reader;
    ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(reader)));

    Flags flags;
    bool readDone = false, probeRan = false, probeSawReadPending = false;
    nsresult readResult = NS_ERROR_UNEXPECTED;
    std::string got;
    nsCOMPtr<nsIRunnable> read = NS_NewRunnableFunction("read", [&] {
      char buf[16];
      uint32_t n = 0;
      readResult = mSync->Read(buf, sizeof buf, &n);
      got.assign(buf, n);
      flags.Set(readDone);
    });
    // Queued behind the read: it can only run inside the read's wait.
    nsCOMPtr<nsIRunnable> probe = NS_NewRunnableFunction("probe", [&] {
      probeSawReadPending = !flags.Get(readDone);
      flags.Set(probeRan);
    });
    ASSERT_EQ(NS_OK, reader->Dispatch(read, NS_DISPATCH_NORMAL));
    ASSERT_EQ(NS_OK, reader->Dispatch(probe, NS_DISPATCH_NORMAL));
    EXPECT_TRUE(flags.WaitFor(probeRan));
    EXPECT_TRUE(probeSawReadPending);
    EXPECT_FALSE(flags.Get(readDone));

    if (closeInstead) {
      mOut->Close();
    } else {
      uint32_t written = 0;
      EXPECT_EQ(NS_OK, mOut->Write("hello", 5, &written));
    }
    EXPECT_TRUE(flags.WaitFor(readDone));
    mOut->Close();  // whatever happened, the read ends before the thread goes
    reader->Shutdown();
    EXPECT_EQ(NS_OK, readResult);
    EXPECT_EQ(closeInstead ? "" : "hello", got);
  }

  nsCOMPtr<nsIAsyncInputStream> mIn;
  nsCOMPtr<nsIAsyncOutputStream> mOut;
  RefPtr<nsHttpdSyncInputStream> mSync = new nsHttpdSyncInputStream();
};

TEST_F(SyncInputStreamTest, ReadWaitsForAWriteWhileTheThreadRunsItsEvents) {
  CheckBlockingRead(false);
}

TEST_F(SyncInputStreamTest, ReadWaitsForTheCloseWhileTheThreadRunsItsEvents) {
  CheckBlockingRead(true);
}

TEST_F(SyncInputStreamTest, IsBlockingOverANonBlockingSource) {
  bool nonBlocking = true;
  ASSERT_EQ(NS_OK, mIn->IsNonBlocking(&nonBlocking));
  EXPECT_TRUE(nonBlocking);
  ASSERT_EQ(NS_OK, mSync->IsNonBlocking(&nonBlocking));
  EXPECT_FALSE(nonBlocking);
}

TEST_F(SyncInputStreamTest, SecondInitKeepsTheFirstSource) {
  nsCOMPtr<nsIAsyncInputStream> otherIn;
  nsCOMPtr<nsIAsyncOutputStream> otherOut;
  ASSERT_EQ(NS_OK, NS_NewAsyncPipe(getter_AddRefs(otherIn), getter_AddRefs(otherOut), true, false));
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, mSync->Init(otherIn));
  uint32_t written = 0;
  ASSERT_EQ(NS_OK, mOut->Write("mine", 4, &written));
  mOut->Close();
  std::string read;
  ASSERT_EQ(NS_OK, ReadToEnd(mSync, read));
  EXPECT_EQ("mine", read);
}

}  // namespace
