#include "loop/nsHttpdHeadDeadlineStream.h"

#include <algorithm>
#include <utility>

#include "Log4Sequence.h"
#include "vemto/Clock.h"

NS_IMPL_ISUPPORTS(nsHttpdHeadDeadlineStream, nsIInputStream)

void nsHttpdHeadDeadlineStream::StartHead(uint32_t aSeconds, bool aSocketReady) {
  mHeadDeadline = vemto::clock::MonotonicMilliseconds() + int64_t(aSeconds) * 1000;
  mSocketReady = aSocketReady;
}

void nsHttpdHeadDeadlineStream::StartBody() {
  mBodyStart = vemto::clock::MonotonicMilliseconds();
  mBodyReceived = 0;
  mBodyTimedOut = false;
}

void nsHttpdHeadDeadlineStream::EndBody() { mBodyStart = 0; }

nsresult nsHttpdHeadDeadlineStream::ReadBody(char* aBuffer, uint32_t aCount, uint32_t* aRead) {
  // Bytes already here are taken whatever the time: a body gathered while
  // the connection waited without a worker is not late for that wait.
  uint64_t here = 0;
  if (NS_SUCCEEDED(mSocket->Available(&here)) && here) return ReadCounted(aBuffer, aCount, aRead);
  // The deadline moves with what came: the grace time, or the time the
  // bytes so far allow at the minimum rate, whichever is later.
  const int64_t allowed =
      std::max<int64_t>(kBodyGraceSeconds * 1000, int64_t(mBodyReceived * 1000 / kBodyMinimumRate));
  const int64_t left = mBodyStart + allowed - vemto::clock::MonotonicMilliseconds();
  if (left <= 0) {
    mBodyTimedOut = true;
    return NS_ERROR_NET_TIMEOUT;
  }
  // Waited for here, not in the read: a read that times out fails the
  // connection, which must still carry the answer.
  bool ready = false;
  nsresult rv = mSocket->WaitForInput(uint32_t((left + 999) / 1000), &ready);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!ready && vemto::clock::MonotonicMilliseconds() - mBodyStart >= allowed) {
    mBodyTimedOut = true;
    return NS_ERROR_NET_TIMEOUT;
  }
  return ReadCounted(aBuffer, aCount, aRead);
}

nsresult nsHttpdHeadDeadlineStream::ReadCounted(char* aBuffer, uint32_t aCount, uint32_t* aRead) {
  nsresult rv = mSocket->Read(aBuffer, aCount, aRead);
  NS_ENSURE_SUCCESS(rv, rv);
  mBodyReceived += *aRead;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdHeadDeadlineStream::Read(char* aBuffer, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  if (mBodyStart) return ReadBody(aBuffer, aCount, aRead);
  // Bytes already here are taken whatever the time, as a body's are: a
  // worker that came late to a prompt client (a busy machine) must not
  // blame the client for its own delay.
  uint64_t here = 0;
  if (mHeadDeadline && !std::exchange(mSocketReady, false) &&
      !(NS_SUCCEEDED(mSocket->Available(&here)) && here)) {
    const int64_t left = mHeadDeadline - vemto::clock::MonotonicMilliseconds();
    if (left <= 0) return NS_ERROR_NET_TIMEOUT;
    bool ready = false;
    nsresult rv = mSocket->WaitForInput(uint32_t((left + 999) / 1000), &ready);
    if (NS_FAILED(rv)) return rv;
    // Not ready means the peer closed (the read below then ends the stream)
    // or the deadline passed.
    if (!ready && vemto::clock::MonotonicMilliseconds() >= mHeadDeadline)
      return NS_ERROR_NET_TIMEOUT;
  }
  return mSocket->Read(aBuffer, aCount, aRead);
}

NS_IMETHODIMP nsHttpdHeadDeadlineStream::Available(uint64_t* aCount) {
  return mSocket->Available(aCount);
}

NS_IMETHODIMP nsHttpdHeadDeadlineStream::Close() { return mSocket->Close(); }

NS_IMETHODIMP nsHttpdHeadDeadlineStream::ReadSegments(nsWriteSegmentFun, void*, uint32_t,
                                                      uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsHttpdHeadDeadlineStream::IsNonBlocking(bool* aNonBlocking) {
  return mSocket->IsNonBlocking(aNonBlocking);
}
