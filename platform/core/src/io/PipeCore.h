// The shared state of a pipe: a bounded list of segments filled by the output
// end and drained by the input end, the close status of each end, and the
// callbacks waiting on either. The two ends and the pipe object share it.
#ifndef VEMTO_PIPECORE_H
#define VEMTO_PIPECORE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventTarget.h"
#include "nsIInputStreamCallback.h"
#include "nsIOutputStreamCallback.h"

namespace vemto::core {

class PipeCore {
 public:
  PipeCore(uint32_t segmentSize, uint32_t segmentCount)
      : mSegmentSize(segmentSize), mSegmentCount(segmentCount) {}

  // A contiguous run of readable bytes (or writable room) handed out with
  // the lock released, so the segment functions may take their time or touch
  // other streams. Only one reader and one writer work at a time.
  struct Window {
    char* data = nullptr;
    uint32_t length = 0;
  };

  // Waits (blocking end) or answers NS_BASE_STREAM_WOULD_BLOCK until there
  // is something to read; NS_OK with an empty window is the end of the data.
  nsresult BeginRead(bool blocking, Window* window);
  void EndRead(uint32_t consumed);
  nsresult BeginWrite(bool blocking, Window* window);
  void EndWrite(uint32_t produced);

  nsresult InputAvailable(uint64_t* available);

  // An end's close: the input end's status is what writers see afterwards,
  // the output end's what readers see once the data is drained.
  void CloseInput(nsresult status);
  void CloseOutput(nsresult status);

  void WaitInput(nsIAsyncInputStream* stream, nsIInputStreamCallback* callback, uint32_t flags,
                 nsIEventTarget* target);
  void WaitOutput(nsIAsyncOutputStream* stream, nsIOutputStreamCallback* callback, uint32_t flags,
                  nsIEventTarget* target);

 private:
  struct InputWait {
    nsCOMPtr<nsIAsyncInputStream> stream;  // held while waiting, so the callback gets it
    nsCOMPtr<nsIInputStreamCallback> callback;
    nsCOMPtr<nsIEventTarget> target;
    bool closureOnly = false;
  };
  struct OutputWait {
    nsCOMPtr<nsIAsyncOutputStream> stream;
    nsCOMPtr<nsIOutputStreamCallback> callback;
    nsCOMPtr<nsIEventTarget> target;
    bool closureOnly = false;
  };

  // Each returns the wait that is due (empty when none), taken out under the
  // lock; the caller fires it after releasing the lock.
  InputWait TakeDueInputWait();
  OutputWait TakeDueOutputWait();
  static void Fire(InputWait wait);
  static void Fire(OutputWait wait);
  // Puts aWait (nothing, without a callback) in place of the wait in aSlot
  // and fires it at once when it is already due (aTakeDue).
  template <class Wait>
  void Replace(Wait& aSlot, Wait aWait, Wait (PipeCore::*aTakeDue)());

  bool Readable() const { return mBuffered > 0; }
  bool Writable() const;
  bool InputDone() const { return mInputStatus != NS_OK; }
  bool OutputDone() const { return mOutputStatus != NS_OK; }
  void ReleaseBuffersIfIdle();

  const uint32_t mSegmentSize;
  const uint32_t mSegmentCount;

  std::mutex mLock;
  std::condition_variable mChanged;
  std::deque<std::unique_ptr<char[]>> mSegments;
  uint32_t mReadOffset = 0;   // in the front segment
  uint32_t mWriteOffset = 0;  // in the back segment
  uint64_t mBuffered = 0;
  bool mReading = false;
  bool mWriting = false;
  nsresult mInputStatus = NS_OK;   // failure once the input end is closed
  nsresult mOutputStatus = NS_OK;  // failure once the output end is closed
  bool mOutputClosedNormally = false;
  InputWait mInputWait;
  OutputWait mOutputWait;
};

}  // namespace vemto::core

#endif
