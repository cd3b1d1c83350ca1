/*
 * Keeps a body of known length apart from what follows it on the connection by a count of the
 * bytes left, which caps each read and is lowered by it. At 0, reads succeed with 0 bytes and
 * leave the connection alone.
 */
#include "streams/nsHttpdLimitedInputStream.h"

#include <algorithm>

#include "Log4Sequence.h"

uint32_t nsHttpdLimitedInputStream::Allowed(uint32_t aCount) const {
  return uint32_t(std::min<uint64_t>(aCount, mRemaining));
}

void nsHttpdLimitedInputStream::Consumed(uint32_t aCount) {
  // Capped so that the unsigned count stops at 0 and cannot wrap: 8 taken with 5 left gives 0.
  mRemaining -= std::min<uint64_t>(aCount, mRemaining);
}

NS_IMETHODIMP nsHttpdLimitedInputStream::Available(uint64_t* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  nsresult rv = mConnection->Available(aCount);
  NS_ENSURE_SUCCESS(rv, rv);
  *aCount = std::min(*aCount, mRemaining);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdLimitedInputStream::Read(char* aDest, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  const uint32_t allowed = Allowed(aCount);
  if (allowed == 0) return NS_OK;
  nsresult rv = ReadBody(aDest, allowed, aRead);
  // Done before the result is returned, so bytes delivered along with a failure count too.
  Consumed(*aRead);
  return rv;
}

NS_IMETHODIMP nsHttpdLimitedInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                      uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  const uint32_t allowed = Allowed(aCount);
  if (allowed == 0) return NS_OK;
  nsresult rv = ReadBodySegments(aWriter, aClosure, allowed, aRead);
  Consumed(*aRead);
  return rv;
}
