/*
 * Moves bytes between the two ends of a pipe through a queue of fixed-size segments, under one
 * lock and one condition variable. A writer fills the back segment and a reader drains the front
 * one, each through a window opened by a Begin call and handed back by the matching End call, with
 * the lock released in between. Closing an end records a status that the other side then meets.
 * One pending callback per end is taken from its slot under the lock when it falls due and
 * delivered after the lock is released.
 */
#include "io/PipeCore.h"

#include <new>
#include <utility>

#include "nsDebug.h"
#include "nsIRunnable.h"

namespace vemto::core {
namespace {

// Calls a stream callback on its target thread.
template <class Callback, class Stream, void (*Call)(Callback*, Stream*)>
class StreamReadyEvent final : public nsIRunnable {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  StreamReadyEvent(Callback* callback, Stream* stream) : mCallback(callback), mStream(stream) {}

  NS_IMETHOD Run() override {
    Call(mCallback.get(), mStream.get());
    return NS_OK;
  }

 private:
  ~StreamReadyEvent() = default;
  // Owning references keep the callback and the stream alive while the event waits in the target's
  // queue.
  nsCOMPtr<Callback> mCallback;
  nsCOMPtr<Stream> mStream;
};

template <class Callback, class Stream, void (*Call)(Callback*, Stream*)>
NS_IMETHODIMP_(MozExternalRefCountType)
StreamReadyEvent<Callback, Stream, Call>::AddRef() {
  return ++mRefCnt;
}
template <class Callback, class Stream, void (*Call)(Callback*, Stream*)>
NS_IMETHODIMP_(MozExternalRefCountType)
StreamReadyEvent<Callback, Stream, Call>::Release() {
  nsrefcnt count = --mRefCnt;
  if (count == 0) {
    // Keeps a temporary AddRef and Release during destruction from bringing the count back to zero
    // and deleting twice.
    mRefCnt.stabilizeForDeletion();
    delete this;
  }
  // The local copy is returned because the object, and mRefCnt with it, may be gone by now.
  return count;
}
template <class Callback, class Stream, void (*Call)(Callback*, Stream*)>
NS_IMETHODIMP StreamReadyEvent<Callback, Stream, Call>::QueryInterface(const nsIID& aIID,
                                                                       void** aResult) {
  return vemto::detail::QueryInterfaceImpl<StreamReadyEvent, nsIRunnable>(this, aIID, aResult);
}

void CallInput(nsIInputStreamCallback* callback, nsIAsyncInputStream* stream) {
  callback->OnInputStreamReady(stream);
}
void CallOutput(nsIOutputStreamCallback* callback, nsIAsyncOutputStream* stream) {
  callback->OnOutputStreamReady(stream);
}

// An empty wait ends here as a null callback. Without a target the callback runs on the calling
// thread, before Deliver returns.
template <class Callback, class Stream, void (*Call)(Callback*, Stream*)>
void Deliver(Callback* callback, Stream* stream, nsIEventTarget* target) {
  if (!callback) return;
  if (!target) {
    Call(callback, stream);
    return;
  }
  nsCOMPtr<nsIRunnable> event = new StreamReadyEvent<Callback, Stream, Call>(callback, stream);
  // Calling back on the wrong thread would break the callback's own
  // threading, so a target that refuses the event loses it.
  if (NS_FAILED(target->Dispatch(event, nsIEventTarget::DISPATCH_NORMAL)))
    NS_WARNING("a pipe's readiness callback could not be dispatched to its target");
}

}  // namespace

// Space comes back by whole segments, not by bytes read. With 16 segments of 4096 and the last one
// full, a reader that took 4000 bytes of the front segment frees nothing; the remaining 96 must go
// first.
bool PipeCore::Writable() const {
  return mSegments.empty() || mWriteOffset < mSegmentSize || mSegments.size() < mSegmentCount;
}

// Call with mLock held. Closing the input tries this first; if a window is still out then, the End
// call that returns the last one does the release.
void PipeCore::ReleaseBuffersIfIdle() {
  // Nobody will read the data of a closed input end; a segment lent to a
  // reader or writer stays until that one hands it back.
  if (!InputDone() || mReading || mWriting) return;
  mSegments.clear();
  mReadOffset = mWriteOffset = 0;
  mBuffered = 0;
}

nsresult PipeCore::BeginRead(bool blocking, Window* window) {
  *window = Window();
  std::unique_lock<std::mutex> lock(mLock);
  for (;;) {
    // The order matters: buffered data is checked before the output's end, so a reader drains what
    // was written before it sees the end or the writer's error. A normal end is NS_OK with the
    // empty window set above.
    if (InputDone()) return mInputStatus;
    if (mReading) return NS_ERROR_IN_PROGRESS;  // one reader at a time
    if (Readable()) break;
    if (OutputDone()) return mOutputClosedNormally ? NS_OK : mOutputStatus;
    if (!blocking) return NS_BASE_STREAM_WOULD_BLOCK;
    mChanged.wait(lock);
  }
  // Only the back segment can be partly filled. With segments of 4096, mWriteOffset 100 and
  // mReadOffset 40, a lone segment gives 60 bytes; with a second segment behind it, the front one
  // gives 4056.
  uint32_t end = mSegments.size() == 1 ? mWriteOffset : mSegmentSize;
  window->data = mSegments.front().get() + mReadOffset;
  window->length = end - mReadOffset;
  mReading = true;
  return NS_OK;
}

void PipeCore::EndRead(uint32_t consumed) {
  OutputWait due;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mReadOffset += consumed;
    mBuffered -= consumed;
    bool last = mSegments.size() == 1;
    // A used-up front segment is dropped. The last one stays while a writer holds a window into
    // it, since freeing it would leave that writer with a dangling pointer; reading then goes on
    // at the same offset.
    if ((!last && mReadOffset == mSegmentSize) ||
        (last && mReadOffset == mWriteOffset && !mWriting)) {
      mSegments.pop_front();
      mReadOffset = 0;
      if (mSegments.empty()) mWriteOffset = 0;
    }
    mReading = false;
    ReleaseBuffersIfIdle();
    if (consumed > 0) due = TakeDueOutputWait();
    mChanged.notify_all();
  }
  // Fired outside the lock: the callback may run right here and call back into the pipe, which
  // would deadlock on mLock.
  Fire(std::move(due));
}

nsresult PipeCore::BeginWrite(bool blocking, Window* window) {
  *window = Window();
  std::unique_lock<std::mutex> lock(mLock);
  for (;;) {
    if (InputDone()) return mInputStatus;
    if (OutputDone()) return mOutputStatus;
    if (mWriting) return NS_ERROR_IN_PROGRESS;  // one writer at a time
    if (Writable()) break;
    if (!blocking) return NS_BASE_STREAM_WOULD_BLOCK;
    mChanged.wait(lock);
  }
  // A new segment is added only when the back one is full or there is none. A failed allocation
  // returns before mWriting is set, so no EndWrite is owed.
  if (mSegments.empty() || mWriteOffset == mSegmentSize) {
    std::unique_ptr<char[]> segment(new (std::nothrow) char[mSegmentSize]);
    if (!segment) return NS_ERROR_OUT_OF_MEMORY;
    mSegments.push_back(std::move(segment));
    mWriteOffset = 0;
  }
  window->data = mSegments.back().get() + mWriteOffset;
  window->length = mSegmentSize - mWriteOffset;
  mWriting = true;
  return NS_OK;
}

void PipeCore::EndWrite(uint32_t produced) {
  InputWait due;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mSegments.empty()) {  // the input end may have dropped everything meanwhile
      mWriteOffset += produced;
      mBuffered += produced;
    }
    mWriting = false;
    ReleaseBuffersIfIdle();
    if (produced > 0) due = TakeDueInputWait();
    mChanged.notify_all();
  }
  Fire(std::move(due));
}

// Zero with NS_OK means nothing yet but the writer is still open; a finished, drained pipe answers
// with a failure code instead. Bytes lent to a reader still count until EndRead.
nsresult PipeCore::InputAvailable(uint64_t* available) {
  std::lock_guard<std::mutex> lock(mLock);
  *available = 0;
  if (InputDone()) return mInputStatus;
  if (mBuffered > 0) {
    *available = mBuffered;
    return NS_OK;
  }
  if (OutputDone()) return mOutputClosedNormally ? NS_BASE_STREAM_CLOSED : mOutputStatus;
  return NS_OK;
}

void PipeCore::CloseInput(nsresult status) {
  InputWait ownWait;
  OutputWait peerWait;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The first close decides the status; later ones, such as the one from an end's destructor,
    // change nothing.
    if (InputDone()) return;
    mInputStatus = NS_FAILED(status) ? status : NS_BASE_STREAM_CLOSED;
    ReleaseBuffersIfIdle();
    ownWait = TakeDueInputWait();
    peerWait = TakeDueOutputWait();
    mChanged.notify_all();
  }
  Fire(std::move(ownWait));
  Fire(std::move(peerWait));
}

void PipeCore::CloseOutput(nsresult status) {
  InputWait peerWait;
  OutputWait ownWait;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (OutputDone()) return;
    // Writers need a failure status even after a normal close, so the flag keeps the difference
    // for readers. CloseOutput(NS_OK) makes BeginWrite return NS_BASE_STREAM_CLOSED, while
    // BeginRead returns NS_OK and an empty window once drained. Buffered segments are kept for
    // that reader.
    mOutputClosedNormally = NS_SUCCEEDED(status);
    mOutputStatus = NS_FAILED(status) ? status : NS_BASE_STREAM_CLOSED;
    peerWait = TakeDueInputWait();
    ownWait = TakeDueOutputWait();
    mChanged.notify_all();
  }
  Fire(std::move(peerWait));
  Fire(std::move(ownWait));
}

// Each end has one slot: a new wait displaces the old one without calling it, and a null callback
// just cancels. A condition that already holds fires at once, as no later change might come to
// trigger it.
template <class Wait>
void PipeCore::Replace(Wait& aSlot, Wait aWait, Wait (PipeCore::*aTakeDue)()) {
  Wait replaced;  // released after the lock, its destructor may call anywhere
  Wait due;
  {
    std::lock_guard<std::mutex> lock(mLock);
    replaced = std::move(aSlot);
    aSlot = aWait.callback ? std::move(aWait) : Wait();
    if (aSlot.callback) due = (this->*aTakeDue)();
  }
  Fire(std::move(due));
}

void PipeCore::WaitInput(nsIAsyncInputStream* stream, nsIInputStreamCallback* callback,
                         uint32_t flags, nsIEventTarget* target) {
  const bool closureOnly = flags & nsIAsyncInputStream::WAIT_CLOSURE_ONLY;
  Replace(mInputWait, InputWait{stream, callback, target, closureOnly},
          &PipeCore::TakeDueInputWait);
}

void PipeCore::WaitOutput(nsIAsyncOutputStream* stream, nsIOutputStreamCallback* callback,
                          uint32_t flags, nsIEventTarget* target) {
  const bool closureOnly = flags & nsIAsyncOutputStream::WAIT_CLOSURE_ONLY;
  Replace(mOutputWait, OutputWait{stream, callback, target, closureOnly},
          &PipeCore::TakeDueOutputWait);
}

// Call with mLock held. Closing either end makes a wait due, even a closure-only one. Taking it
// empties the slot, so a wait fires at most once.
PipeCore::InputWait PipeCore::TakeDueInputWait() {
  if (!mInputWait.callback) return InputWait();
  bool due = InputDone() || OutputDone() || (!mInputWait.closureOnly && Readable());
  if (!due) return InputWait();
  InputWait taken = std::move(mInputWait);
  mInputWait = InputWait();
  return taken;
}

PipeCore::OutputWait PipeCore::TakeDueOutputWait() {
  if (!mOutputWait.callback) return OutputWait();
  bool due = OutputDone() || InputDone() || (!mOutputWait.closureOnly && Writable());
  if (!due) return OutputWait();
  OutputWait taken = std::move(mOutputWait);
  mOutputWait = OutputWait();
  return taken;
}

void PipeCore::Fire(InputWait wait) {
  Deliver<nsIInputStreamCallback, nsIAsyncInputStream, CallInput>(
      wait.callback.get(), wait.stream.get(), wait.target.get());
}

void PipeCore::Fire(OutputWait wait) {
  Deliver<nsIOutputStreamCallback, nsIAsyncOutputStream, CallOutput>(
      wait.callback.get(), wait.stream.get(), wait.target.get());
}

}  // namespace vemto::core
