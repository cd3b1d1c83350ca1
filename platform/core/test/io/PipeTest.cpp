// Pipes between threads: blocking and non-blocking ends, closing with and
// without a failure, and readiness callbacks posted to a thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "IoTestFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventTarget.h"
#include "nsIInputStreamCallback.h"
#include "nsIOutputStreamCallback.h"
#include "nsIPipe.h"
#include "nsIRunnable.h"
#include "nsStreamUtils.h"

namespace {

// Bounds a wait so that a fault shows as a failure, not a hung test run.
constexpr auto kHangLimit = std::chrono::seconds(60);

// A thread that runs what is dispatched to it, in order.
class WorkerTarget final : public nsIEventTarget {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIEVENTTARGET

  WorkerTarget() : mThread([this] { Loop(); }) {}

  // Ends the thread once all queued jobs have run. It must be called before the last reference
  // goes, since destroying a std::thread that is still joinable terminates the program. It must
  // not be called from a job, as the thread would then join itself.
  void Stop() {
    {
      // The flag changes under the lock so that the worker cannot miss the wake between testing
      // its condition and going to sleep.
      std::lock_guard<std::mutex> lock(mLock);
      mStopping = true;
    }
    mWake.notify_all();
    mThread.join();
  }
  // Waits until everything dispatched so far has run.
  bool Settle() {
    // Jobs run one at a time in order, so when this marker runs, everything posted before it has
    // finished. A test can then trust a count of 0 as well as a count of 1.
    std::promise<void> done;
    auto future = done.get_future();
    Post([&done] { done.set_value(); });
    return future.wait_for(kHangLimit) == std::future_status::ready;
  }
  // Meaningful only before Stop, because a joined thread no longer has an id.
  std::thread::id Id() const { return mThread.get_id(); }

 private:
  ~WorkerTarget() = default;
  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mLock);
    mJobs.push_back(std::move(job));
    mWake.notify_all();
  }
  void Loop() {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
      mWake.wait(lock, [this] { return mStopping || !mJobs.empty(); });
      // The wait ends with an empty queue only when stopping. While jobs remain they are run
      // first, even after Stop has set the flag.
      if (mJobs.empty()) return;
      auto job = std::move(mJobs.front());
      mJobs.pop_front();
      // The lock is released while the job runs, so the job may itself dispatch to this target
      // without deadlock.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mLock;
  std::condition_variable mWake;
  std::deque<std::function<void()>> mJobs;
  bool mStopping = false;
  // Must stay the last member. Members are built in order of declaration and the thread starts at
  // once in Loop, which uses the lock, the condition, the queue and the flag.
  std::thread mThread;
};
NS_IMPL_ISUPPORTS(WorkerTarget, nsIEventTarget)

NS_IMETHODIMP WorkerTarget::Dispatch(nsIRunnable* event, uint32_t) {
  // The captured copy of this pointer keeps the event alive until the worker has run it. The flags
  // are ignored: the event is always queued, even when dispatched from the worker itself.
  nsCOMPtr<nsIRunnable> held = event;
  Post([held] { held->Run(); });
  return NS_OK;
}

NS_IMETHODIMP WorkerTarget::IsOnCurrentThread(bool* result) {
  *result = std::this_thread::get_id() == mThread.get_id();
  return NS_OK;
}

// One class serves both ends of a pipe. Both callbacks go through Seen and always succeed.
class ReadyCounter final : public nsIInputStreamCallback, public nsIOutputStreamCallback {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  std::atomic<int> calls{0};
  std::atomic<bool> onWorker{false};
  nsISupports* lastStream = nullptr;  // compared only, never used
  // Not an owning pointer. The test keeps the target alive and sets this before the wait begins.
  // Left null, the thread check is skipped.
  WorkerTarget* worker = nullptr;

  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* stream) override {
    Seen(stream);
    return NS_OK;
  }
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream* stream) override {
    Seen(stream);
    return NS_OK;
  }

 private:
  ~ReadyCounter() = default;
  // The count goes up last. A thread that sees the new value of this atomic also sees the stream
  // and the thread result stored before it, although lastStream itself is a plain pointer.
  void Seen(nsISupports* stream) {
    lastStream = stream;
    if (worker) onWorker = std::this_thread::get_id() == worker->Id();
    ++calls;
  }
};
NS_IMPL_ISUPPORTS(ReadyCounter, nsIInputStreamCallback, nsIOutputStreamCallback)

struct Ends {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
};

Ends MakePipe(bool nonBlockingIn, bool nonBlockingOut, uint32_t segmentSize,
              uint32_t segmentCount) {
  Ends ends;
  // Tests that do not depend on the capacity pass 0 for both the segment size and the count.
  EXPECT_EQ(NS_OK, NS_NewAsyncPipe(getter_AddRefs(ends.in), getter_AddRefs(ends.out), nonBlockingIn,
                                   nonBlockingOut, segmentSize, segmentCount));
  return ends;
}

TEST_F(IoTest, NonBlockingEndsWouldBlockInsteadOfWaiting) {
  Ends p = MakePipe(true, true, 4, 2);  // room for 8 bytes
  char buf[16];
  uint32_t n = 0;
  // An empty pipe whose writer is still open is not at its end, so the answer is an error and not
  // a successful read of 0 bytes.
  EXPECT_EQ(NS_BASE_STREAM_WOULD_BLOCK, p.in->Read(buf, sizeof buf, &n));
  // Two segments of 4 take 8 of the 10 bytes. A partial write succeeds, and only a write that can
  // place nothing would block.
  EXPECT_EQ(NS_OK, p.out->Write("0123456789", 10, &n));
  EXPECT_EQ(8u, n);
  EXPECT_EQ(NS_BASE_STREAM_WOULD_BLOCK, p.out->Write("89", 2, &n));
  uint64_t available = 0;
  EXPECT_EQ(NS_OK, p.in->Available(&available));
  EXPECT_EQ(8u, available);
  // Reads exactly the first segment, which frees all of it for the "89" that follows.
  EXPECT_EQ(NS_OK, p.in->Read(buf, 4, &n));
  EXPECT_EQ("0123", std::string(buf, n));
  EXPECT_EQ(NS_OK, p.out->Write("89", 2, &n));  // a drained segment makes room again
  EXPECT_EQ(2u, n);
  EXPECT_EQ(NS_OK, p.in->Read(buf, sizeof buf, &n));
  EXPECT_EQ("456789", std::string(buf, n));
}

TEST_F(IoTest, PipeSegmentsAreHandedOutWhole) {
  Ends p = MakePipe(true, true, 4, 4);
  uint32_t n = 0;
  ASSERT_EQ(NS_OK, p.out->Write("abcdefghij", 10, &n));
  struct Seen {
    std::string bytes;
    std::vector<uint32_t> sizes;
  } seen;
  // The lambda captures nothing, so it converts to the plain function pointer that ReadSegments
  // takes. Its state travels through the closure.
  auto writer = [](nsIInputStream*, void* closure, const char* from, uint32_t, uint32_t count,
                   uint32_t* taken) -> nsresult {
    auto* s = static_cast<Seen*>(closure);
    s->sizes.push_back(count);
    s->bytes.append(from, count);
    *taken = count;
    return NS_OK;
  };
  // The pipe is still open and holds 10 of the 100 bytes asked for. Running dry after some data is
  // a success with the smaller count.
  ASSERT_EQ(NS_OK, p.in->ReadSegments(writer, &seen, 100, &n));
  EXPECT_EQ(10u, n);
  EXPECT_EQ("abcdefghij", seen.bytes);
  EXPECT_EQ((std::vector<uint32_t>{4, 4, 2}), seen.sizes);
}

TEST_F(IoTest, ReaderSeesNormalEndOrTheFailureAfterTheData) {
  // After a normal close, a read gives success with 0 bytes, while Available reports the stream as
  // closed. After a failure both give that failure.
  struct Case {
    nsresult closeWith;
    nsresult afterData;       // what a read answers once drained
    nsresult availableAfter;  // what Available answers then
  } cases[] = {
      {NS_OK, NS_OK, NS_BASE_STREAM_CLOSED},
      {NS_BINDING_ABORTED, NS_BINDING_ABORTED, NS_BINDING_ABORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closeWith);
    Ends p = MakePipe(false, false, 0, 0);
    uint32_t n = 0;
    ASSERT_EQ(NS_OK, p.out->Write("abc", 3, &n));
    // Closing the writer does not throw away the three bytes still in the pipe. The reader gets
    // them first and learns the status afterwards.
    ASSERT_EQ(NS_OK, p.out->CloseWithStatus(c.closeWith));
    char buf[8];
    EXPECT_EQ(NS_OK, p.in->Read(buf, sizeof buf, &n));
    EXPECT_EQ("abc", std::string(buf, n));
    // Starting from 99 shows that Read stores 0 itself, even when it returns the failure.
    n = 99;
    EXPECT_EQ(c.afterData, p.in->Read(buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
    uint64_t available = 0;
    EXPECT_EQ(c.availableAfter, p.in->Available(&available));
  }
}

TEST_F(IoTest, WritingAfterTheReaderLeftFails) {
  Ends p = MakePipe(false, false, 0, 0);
  p.in->Close();
  uint32_t n = 0;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, p.out->Write("x", 1, &n));

  // Dropping the writer ends the data for the reader.
  Ends q = MakePipe(false, false, 0, 0);
  ASSERT_EQ(NS_OK, q.out->Write("last", 4, &n));
  // This was the only reference to the output end. Its release must act as a close, or the
  // blocking reader would wait in Drain for ever.
  q.out = nullptr;
  EXPECT_EQ("last", Drain(q.in));
}

TEST_F(IoTest, BlockingReaderGetsEverythingAWriterThreadSends) {
  // The pipe holds 4096 bytes and 100000 are sent, so the writer has to wait for the reader many
  // times.
  Ends p = MakePipe(false, false, 1024, 4);
  std::string sent;
  // The characters run from '0' to 'Z' and repeat every 43. As 1024 is no multiple of 43, segments
  // delivered in the wrong order would change the text.
  for (int i = 0; i < 100000; ++i) sent += char('0' + i % 43);
  std::thread writer([&] {
    size_t pos = 0;
    size_t piece = 1;
    while (pos < sent.size()) {
      uint32_t n = 0;
      uint32_t ask = uint32_t(std::min(piece, sent.size() - pos));
      if (NS_FAILED(p.out->Write(sent.data() + pos, ask, &n))) break;
      pos += n;
      // Gives 1, 4, 13, 40, 121, 364, 1093, 3280, 4841 and so on. The result lies between 1 and
      // 5000, so the loop never asks for 0 bytes, and some pieces are larger than the whole pipe.
      piece = piece * 3 % 5000 + 1;  // uneven pieces cross segment edges
    }
    // Runs after a failed write too. Without it the reader would never see the end.
    p.out->Close();
  });
  // Reading has to come before the join. The writer would otherwise stay stuck on a full pipe and
  // never finish.
  std::string received = Drain(p.in, 777);
  writer.join();
  EXPECT_EQ(sent.size(), received.size());
  EXPECT_TRUE(sent == received);
}

TEST_F(IoTest, BlockedWriterIsReleasedWhenTheReaderCloses) {
  Ends p = MakePipe(false, false, 4, 1);
  uint32_t n = 0;
  // Fills the only segment, so the next write has to wait.
  ASSERT_EQ(NS_OK, p.out->Write("full", 4, &n));
  std::promise<nsresult> result;
  auto future = result.get_future();
  std::thread writer([&] {
    uint32_t written = 0;
    result.set_value(p.out->Write("more", 4, &written));
  });
  // The writer may be waiting already or may not have started its write. Both orders give the same
  // answer, so no delay is needed to arrange one of them.
  p.in->CloseWithStatus(NS_OK);
  ASSERT_EQ(std::future_status::ready, future.wait_for(kHangLimit));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, future.get());
  writer.join();
}

TEST_F(IoTest, AsyncWaitPostsOneCallbackToItsTarget) {
  RefPtr<WorkerTarget> worker = new WorkerTarget();
  RefPtr<ReadyCounter> ready = new ReadyCounter();
  ready->worker = worker;
  Ends p = MakePipe(true, true, 0, 0);

  ASSERT_EQ(NS_OK, p.in->AsyncWait(ready, 0, 0, worker));
  ASSERT_TRUE(worker->Settle());
  EXPECT_EQ(0, ready->calls);  // nothing to read yet

  uint32_t n = 0;
  ASSERT_EQ(NS_OK, p.out->Write("a", 1, &n));
  // The first byte used up the wait. A further callback would need another AsyncWait.
  ASSERT_EQ(NS_OK, p.out->Write("b", 1, &n));
  ASSERT_TRUE(worker->Settle());
  EXPECT_EQ(1, ready->calls);  // once, however much arrives
  EXPECT_TRUE(ready->onWorker);
  // An object with several interfaces can have several nsISupports addresses. The cast goes
  // through nsIAsyncInputStream, as in the callback, so that the same address is compared.
  EXPECT_EQ(static_cast<nsISupports*>(static_cast<nsIAsyncInputStream*>(p.in.get())),
            ready->lastStream);

  // Data already there: a wait without a target calls back at once.
  RefPtr<ReadyCounter> direct = new ReadyCounter();
  // The callback runs on this thread before AsyncWait returns, so no Settle is needed before the
  // check.
  ASSERT_EQ(NS_OK, p.in->AsyncWait(direct, 0, 0, nullptr));
  EXPECT_EQ(1, direct->calls);

  // An output end waiting for room is told when the reader makes some.
  Ends full = MakePipe(true, true, 2, 1);
  ASSERT_EQ(NS_OK, full.out->Write("xy", 2, &n));
  RefPtr<ReadyCounter> room = new ReadyCounter();
  room->worker = worker;
  ASSERT_EQ(NS_OK, full.out->AsyncWait(room, 0, 0, worker));
  ASSERT_TRUE(worker->Settle());
  EXPECT_EQ(0, room->calls);
  char buf[2];
  // Empties the pipe's only segment, which is what gives the writer room.
  ASSERT_EQ(NS_OK, full.in->Read(buf, 2, &n));
  ASSERT_TRUE(worker->Settle());
  EXPECT_EQ(1, room->calls);
  EXPECT_TRUE(room->onWorker);

  worker->Stop();
}

TEST_F(IoTest, ClosureOnlyWaitIgnoresDataButNotTheClose) {
  Ends p = MakePipe(true, true, 0, 0);
  RefPtr<ReadyCounter> ready = new ReadyCounter();
  ASSERT_EQ(NS_OK, p.in->AsyncWait(ready, nsIAsyncInputStream::WAIT_CLOSURE_ONLY, 0, nullptr));
  uint32_t n = 0;
  ASSERT_EQ(NS_OK, p.out->Write("data", 4, &n));
  // An ordinary wait would have fired on this write. With no target a callback would have run
  // inside Write, so checking here is not too early.
  EXPECT_EQ(0, ready->calls);
  p.out->CloseWithStatus(NS_BINDING_ABORTED);
  EXPECT_EQ(1, ready->calls);
}

TEST_F(IoTest, PipeMadeByContractHandsOutItsEnds) {
  nsCOMPtr<nsIPipe> pipe = do_CreateInstance("@mozilla.org/pipe;1");
  ASSERT_TRUE(pipe);
  nsCOMPtr<nsIAsyncInputStream> in;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, pipe->GetInputStream(getter_AddRefs(in)));
  // The first flag is for the input end and the second for the output end. They differ here so
  // that a mix-up would show in the checks below.
  ASSERT_EQ(NS_OK, pipe->Init(true, false, 16, 2));
  nsCOMPtr<nsIAsyncOutputStream> out;
  ASSERT_EQ(NS_OK, pipe->GetInputStream(getter_AddRefs(in)));
  ASSERT_EQ(NS_OK, pipe->GetOutputStream(getter_AddRefs(out)));
  bool nonBlocking = false;
  EXPECT_EQ(NS_OK, in->IsNonBlocking(&nonBlocking));
  EXPECT_TRUE(nonBlocking);
  EXPECT_EQ(NS_OK, out->IsNonBlocking(&nonBlocking));
  EXPECT_FALSE(nonBlocking);
  EXPECT_TRUE(NS_InputStreamIsBuffered(in));
  EXPECT_TRUE(NS_OutputStreamIsBuffered(out));
  // A pipe is set up once. A second Init is refused and does not replace the ends already handed
  // out.
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, pipe->Init(true, true, 0, 0));
}

}  // namespace
