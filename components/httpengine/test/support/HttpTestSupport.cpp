/*
 * Fakes both directions of a socket in memory. A source hands out its fixed bytes from an offset
 * that only Read advances, and a sink appends what it is given; ReadToEnd drains an input stream
 * through Read alone.
 */
#include "HttpTestSupport.h"

#include <algorithm>
#include <cstring>

#include "vemto/ComponentRegistry.h"

void ComponentModelTest::SetUp() { ASSERT_EQ(NS_OK, vemto::core::Startup()); }

void ComponentModelTest::TearDown() { vemto::core::Shutdown(); }

NS_IMPL_ISUPPORTS(ScriptedSource, nsIInputStream)

NS_IMETHODIMP ScriptedSource::Close() {
  mClosed = true;
  return NS_OK;
}

NS_IMETHODIMP ScriptedSource::Available(uint64_t* aCount) {
  *aCount = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  *aCount = mBytes.size() - mOffset;
  return NS_OK;
}

NS_IMETHODIMP ScriptedSource::Read(char* aDest, uint32_t aCount, uint32_t* aRead) {
  // Counted before the closed check, so a refused read counts too.
  ++mReads;
  *aRead = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  size_t n = std::min<size_t>(aCount, mBytes.size() - mOffset);
  // With 37 bytes left, 4096 asked for and a limit of 11, n is 37, then 11. Once the bytes run out
  // it is 0 with NS_OK, which marks the end.
  if (mPerRead) n = std::min<size_t>(n, mPerRead);
  memcpy(aDest, mBytes.data() + mOffset, n);
  mOffset += n;
  *aRead = uint32_t(n);
  return NS_OK;
}

NS_IMETHODIMP ScriptedSource::ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t* aRead) {
  *aRead = 0;
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ScriptedSource::IsNonBlocking(bool* aNonBlocking) {
  *aNonBlocking = false;
  return NS_OK;
}

nsresult ReadToEnd(nsIInputStream* aStream, std::string& aOut, uint32_t aSize) {
  std::string chunk(aSize, '\0');
  while (true) {
    uint32_t read = 0;
    nsresult rv = aStream->Read(chunk.data(), aSize, &read);
    // aOut keeps what earlier reads appended even when a later one fails.
    if (NS_FAILED(rv) || read == 0) return rv;
    aOut.append(chunk.data(), read);
  }
}

NS_IMPL_ISUPPORTS(MemorySink, nsIOutputStream)

NS_IMETHODIMP MemorySink::Close() { return NS_OK; }
NS_IMETHODIMP MemorySink::Flush() {
  // Write has stored the bytes already, so a flush is only counted.
  ++flushes;
  return NS_OK;
}
NS_IMETHODIMP MemorySink::Write(const char* aBuf, uint32_t aCount, uint32_t* aWritten) {
  bytes.append(aBuf, aCount);
  *aWritten = aCount;
  return NS_OK;
}
NS_IMETHODIMP MemorySink::WriteFrom(nsIInputStream*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP MemorySink::WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP MemorySink::IsNonBlocking(bool* aNonBlocking) {
  *aNonBlocking = false;
  return NS_OK;
}
