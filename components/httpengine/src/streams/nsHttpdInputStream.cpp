/*
 * Holds what body streams share whatever their framing: reads go to the connection, and an end of
 * the connection while body bytes are still wanted becomes NS_ERROR_NET_INTERRUPT and is kept in
 * mFailure. A derived stream cuts the count to what the body has left before it calls ReadBody or
 * ReadBodySegments, and lowers its own count afterwards. Bytes taken through GetBuffer and
 * PutBuffer bypass those two and are reported through Consumed instead.
 */
#include "streams/nsHttpdInputStream.h"

#include "Log4Sequence.h"

namespace {

// Hands the connection's segments on to the caller's writer, telling the
// writer that it reads the body stream, and notes that there were bytes.
struct BodyWriter {
  nsIInputStream* body;
  nsWriteSegmentFun writer;
  void* closure;
  // Tells a writer that took nothing from a connection that had nothing to give: both leave the
  // read count at 0.
  bool offered = false;
};

nsresult WriteBodySegment(nsIInputStream*, void* aClosure, const char* aSegment, uint32_t aOffset,
                          uint32_t aCount, uint32_t* aWritten) {
  auto* to = static_cast<BodyWriter*>(aClosure);
  to->offered = true;
  return to->writer(to->body, to->closure, aSegment, aOffset, aCount, aWritten);
}

}  // namespace

NS_IMPL_ADDREF(nsHttpdInputStream)
NS_IMPL_RELEASE(nsHttpdInputStream)
NS_INTERFACE_MAP_BEGIN(nsHttpdInputStream)
NS_INTERFACE_MAP_ENTRY(nsIInputStream)
NS_INTERFACE_MAP_ENTRY(nsIBufferedInputStream)
NS_INTERFACE_MAP_ENTRY(nsIStreamBufferAccess)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIBufferedInputStream)
NS_INTERFACE_MAP_END

NS_IMETHODIMP nsHttpdInputStream::Close() { return NS_OK; }

NS_IMETHODIMP nsHttpdInputStream::IsNonBlocking(bool* aNonBlocking) {
  return mConnection->IsNonBlocking(aNonBlocking);
}

NS_IMETHODIMP nsHttpdInputStream::Init(nsIInputStream*, uint32_t) {
  return NS_ERROR_ALREADY_INITIALIZED;
}

nsresult nsHttpdInputStream::ReadBodySegments(nsWriteSegmentFun aWriter, void* aClosure,
                                              uint32_t aCount, uint32_t* aRead) {
  BodyWriter to{this, aWriter, aClosure};
  nsresult rv = mConnection->ReadSegments(WriteBodySegment, &to, aCount, aRead);
  // Nothing offered to the writer: the connection ended inside the body.
  if (NS_SUCCEEDED(rv) && *aRead == 0 && !to.offered) rv = NS_ERROR_NET_INTERRUPT;
  // Would-block is passed on but not kept, because a later read may still succeed.
  if (NS_FAILED(rv) && rv != NS_BASE_STREAM_WOULD_BLOCK) mFailure = rv;
  return rv;
}

nsresult nsHttpdInputStream::ReadBody(char* aDest, uint32_t aCount, uint32_t* aRead) {
  nsresult rv = mConnection->Read(aDest, aCount, aRead);
  // Callers must ask for at least one byte: with a count of 0, a successful read of nothing would
  // pass for a lost connection.
  if (NS_SUCCEEDED(rv) && *aRead == 0) rv = NS_ERROR_NET_INTERRUPT;
  if (NS_FAILED(rv) && rv != NS_BASE_STREAM_WOULD_BLOCK) mFailure = rv;
  return rv;
}

NS_IMETHODIMP_(char*) nsHttpdInputStream::GetBuffer(uint32_t aLength, uint32_t aAlignMask) {
  if (aAlignMask != 0) return nullptr;
  nsCOMPtr<nsIStreamBufferAccess> access = do_QueryInterface(mConnection);
  if (!access) return nullptr;
  uint64_t available = 0;
  // Available is the derived stream's, so the window stays inside the body: with 10 bytes left, a
  // request for 16 gets null even if the connection holds more.
  if (NS_FAILED(Available(&available)) || available < aLength) return nullptr;
  return access->GetBuffer(aLength, 0);
}

NS_IMETHODIMP_(void) nsHttpdInputStream::PutBuffer(char* aBuffer, uint32_t aLength) {
  nsCOMPtr<nsIStreamBufferAccess> access = do_QueryInterface(mConnection);
  if (!access) return;
  access->PutBuffer(aBuffer, aLength);
  // Without this the derived stream would still expect these bytes and later read that far past
  // the body's end.
  Consumed(aLength);
}

NS_IMETHODIMP nsHttpdInputStream::DisableBuffering() {
  nsCOMPtr<nsIStreamBufferAccess> access = do_QueryInterface(mConnection);
  NS_ENSURE_TRUE(access, NS_ERROR_NO_INTERFACE);
  return access->DisableBuffering();
}

NS_IMETHODIMP nsHttpdInputStream::EnableBuffering() {
  nsCOMPtr<nsIStreamBufferAccess> access = do_QueryInterface(mConnection);
  NS_ENSURE_TRUE(access, NS_ERROR_NO_INTERFACE);
  return access->EnableBuffering();
}

NS_IMETHODIMP nsHttpdInputStream::GetUnbufferedStream(nsISupports**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
