#include "loop/nsHttpdHeadDeadlineStream.h"

#include <utility>

#include "Log4Sequence.h"
#include "vemto/Clock.h"

NS_IMPL_ISUPPORTS(nsHttpdHeadDeadlineStream, nsIInputStream)

void nsHttpdHeadDeadlineStream::StartHead(uint32_t aSeconds, bool aSocketReady) {
  mHeadDeadline = vemto::clock::MonotonicMilliseconds() + int64_t(aSeconds) * 1000;
  mSocketReady = aSocketReady;
}

NS_IMETHODIMP nsHttpdHeadDeadlineStream::Read(char* aBuffer, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  if (mHeadDeadline && !std::exchange(mSocketReady, false)) {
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
