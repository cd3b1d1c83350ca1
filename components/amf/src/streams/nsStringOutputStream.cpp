/*
 * Collects written bytes in a caller's string. Write keeps the string's length at a multiple of
 * kGrowthStep while mWritten marks the end of the real data, so the string has padding at its tail
 * until Finish cuts it. Close and Flush have nothing to do, as the bytes are already in place.
 */
#include "streams/nsStringOutputStream.h"

#include <cstring>
#include <limits>

#include "Log4Sequence.h"

namespace {

constexpr uint64_t kGrowthStep = 4096;

}  // namespace

NS_IMPL_ISUPPORTS(nsStringOutputStream, nsIOutputStream)

NS_IMETHODIMP nsStringOutputStream::Close() { return NS_OK; }

NS_IMETHODIMP nsStringOutputStream::Flush() { return NS_OK; }

NS_IMETHODIMP nsStringOutputStream::Write(const char* aData, uint32_t aCount, uint32_t* aWritten) {
  *aWritten = 0;
  if (aCount == 0) return NS_OK;
  // In 64 bits: written + count, rounded up, can pass what a 32-bit length
  // holds, and a wrapped size would make the copy run past the string.
  uint64_t needed = uint64_t(mWritten) + aCount;
  // Rounds up to whole steps: 4000 bytes written plus 200 more need 4200, which gives 8192.
  uint64_t size = (needed + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  bool buf = size <= std::numeric_limits<nsACString::size_type>::max() &&
             mTarget.SetLength(nsACString::size_type(size), mozilla::fallible);
  NS_ENSURE_TRUE(buf, NS_ERROR_UNEXPECTED);
  // BeginWriting is asked for after the resize, because growing may move the string's storage.
  memcpy(mTarget.BeginWriting() + mWritten, aData, aCount);
  mWritten += aCount;
  *aWritten = aCount;
  return NS_OK;
}

bool nsStringOutputStream::Finish() { return mTarget.SetLength(mWritten, mozilla::fallible); }

NS_IMETHODIMP nsStringOutputStream::WriteFrom(nsIInputStream*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsStringOutputStream::WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsStringOutputStream::IsNonBlocking(bool* aNonBlocking) {
  *aNonBlocking = false;
  return NS_OK;
}
