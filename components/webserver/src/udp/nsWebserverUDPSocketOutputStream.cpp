#include "udp/nsWebserverUDPSocketOutputStream.h"

#include "Log4Sequence.h"
#include "nsIInputStream.h"
#include "udp/nsWebserverUDPSocket.h"

NS_IMPL_ISUPPORTS(nsWebserverUDPSocketOutputStream, nsIOutputStream, nsIWebserverOutputStream)

nsWebserverUDPSocketOutputStream::nsWebserverUDPSocketOutputStream(nsWebserverUDPSocket* aSocket,
                                                                   const PRNetAddr* aDestination)
    : mDestination(*aDestination), mSocket(aSocket) {}

NS_IMETHODIMP nsWebserverUDPSocketOutputStream::Close() {
  mClosed = true;  // the socket itself stays open for others
  return NS_OK;
}

NS_IMETHODIMP nsWebserverUDPSocketOutputStream::Flush() { return NS_OK; }

NS_IMETHODIMP nsWebserverUDPSocketOutputStream::Write(const char* aBuf, uint32_t aCount,
                                                      uint32_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aWritten);
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  NS_ENSURE_TRUE(aBuf || aCount == 0, NS_ERROR_INVALID_ARG);
  PRFileDesc* fd = mSocket->AcquireFD();
  NS_ENSURE_TRUE(fd, NS_BASE_STREAM_CLOSED);
  *aWritten = 0;
  int32_t sent = PR_SendTo(fd, aBuf, int32_t(aCount), 0, &mDestination, PR_INTERVAL_NO_WAIT);
  mSocket->ReleaseFD_Locked();
  if (sent < 0) return NS_ERROR_FAILURE;
  // A datagram is sent whole or not at all; a shorter count is reported as
  // it is rather than turned into a failure.
  *aWritten = uint32_t(sent);
  return NS_OK;
}

namespace {

// Each segment the input offers leaves as a datagram of its own.
nsresult WriteSegmentAsDatagram(nsIInputStream*, void* aClosure, const char* aSegment, uint32_t,
                                uint32_t aCount, uint32_t* aWritten) {
  return static_cast<nsIOutputStream*>(aClosure)->Write(aSegment, aCount, aWritten);
}

}  // namespace

NS_IMETHODIMP nsWebserverUDPSocketOutputStream::WriteFrom(nsIInputStream* aInput, uint32_t aCount,
                                                          uint32_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aInput);
  NS_ENSURE_ARG_POINTER(aWritten);
  return aInput->ReadSegments(WriteSegmentAsDatagram, static_cast<nsIOutputStream*>(this), aCount,
                              aWritten);
}

NS_IMETHODIMP nsWebserverUDPSocketOutputStream::WriteFromFile(nsIInputStream*, uint64_t, bool,
                                                              uint64_t*) {
  // A datagram is one write of bytes in hand.
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverUDPSocketOutputStream::WriteWithoutWait(const char* aBuffer,
                                                                 uint32_t aCount,
                                                                 uint32_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aWritten);
  *aWritten = 0;
  // A datagram never waits for its peer, and nothing is kept back to send.
  return aCount ? Write(aBuffer, aCount, aWritten) : NS_OK;
}

NS_IMETHODIMP nsWebserverUDPSocketOutputStream::WriteSegments(nsReadSegmentFun, void*, uint32_t,
                                                              uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverUDPSocketOutputStream::IsNonBlocking(bool* aNonBlocking) {
  NS_ENSURE_ARG_POINTER(aNonBlocking);
  *aNonBlocking = true;
  return NS_OK;
}
