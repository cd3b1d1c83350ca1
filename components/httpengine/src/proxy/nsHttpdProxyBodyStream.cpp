#include "proxy/nsHttpdProxyBodyStream.h"

#include "Log4Sequence.h"

NS_IMPL_ISUPPORTS(nsHttpdProxyBodyStream, nsIInputStream)

NS_IMETHODIMP nsHttpdProxyBodyStream::Close() {
  mChannel.reset();
  mSlot.reset();
  return NS_OK;
}

NS_IMETHODIMP nsHttpdProxyBodyStream::Available(uint64_t* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  // What the target will send is not known until it is read.
  *aCount = 0;
  return mChannel ? NS_OK : NS_BASE_STREAM_CLOSED;
}

NS_IMETHODIMP nsHttpdProxyBodyStream::Read(char* aDest, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  if (!mChannel) return NS_OK;
  return mChannel->ReadBody(aDest, aCount, aRead);
}

NS_IMETHODIMP nsHttpdProxyBodyStream::ReadSegments(nsWriteSegmentFun, void*, uint32_t,
                                                   uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  // No segments of its own: a probe must not start waiting for the target.
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsHttpdProxyBodyStream::IsNonBlocking(bool* aNonBlocking) {
  NS_ENSURE_ARG_POINTER(aNonBlocking);
  *aNonBlocking = false;
  return NS_OK;
}
