// One accepted TCP connection, plain or TLS: the transport, its blocking
// input and output streams and its TLS controls, all on the NSPR descriptor
// with blocking calls and no buffering of its own.
#ifndef NSWEBSERVERSOCKETTRANSPORT_H
#define NSWEBSERVERSOCKETTRANSPORT_H

#include <prerror.h>
#include <prio.h>

#include <string>

#include "mozilla/Mutex.h"
#include "nsISSLSocketControl.h"
#include "nsISocketTransport.h"
#include "nsIWebserverInputStream.h"
#include "nsIWebserverOutputStream.h"
#include "nsIWebserverSSLIdentity.h"
#include "nsString.h"
#include "transport/HeadScan.h"
#include "transport/PollableConnection.h"
#include "vemto/NetAddr.h"

class nsWebserverSocketTransport final : public nsISocketTransport,
                                         public nsIWebserverSSLIdentity,
                                         public nsISSLSocketControl,
                                         public nsIWebserverInputStream,
                                         public nsIWebserverOutputStream,
                                         public vemto::webserver::PollableConnection {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSITRANSPORT
  NS_DECL_NSISOCKETTRANSPORT
  NS_DECL_NSIWEBSERVERSSLIDENTITY
  NS_DECL_NSISSLSOCKETCONTROL
  NS_DECL_NSIWEBSERVERINPUTSTREAM
  NS_DECL_NSIWEBSERVEROUTPUTSTREAM

  // Both streams share these two: closing either stream closes the
  // connection, and neither stream answers without blocking (only
  // WriteWithoutWait and WriteFromFile without `wait` do).
  NS_IMETHOD Close() override;
  NS_IMETHOD IsNonBlocking(bool* nonBlocking) override;
  // nsIInputStream
  NS_IMETHOD Available(uint64_t* count) override;
  NS_IMETHOD Read(char* buffer, uint32_t count, uint32_t* countRead) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun writer, void* closure, uint32_t count,
                          uint32_t* countRead) override;
  // nsIOutputStream
  NS_IMETHOD Flush() override;
  NS_IMETHOD Write(const char* buffer, uint32_t count, uint32_t* countWritten) override;
  NS_IMETHOD WriteFrom(nsIInputStream* from, uint32_t count, uint32_t* countWritten) override;
  NS_IMETHOD WriteSegments(nsReadSegmentFun reader, void* closure, uint32_t count,
                           uint32_t* countWritten) override;

  // PollableConnection
  int PollHandle() override;
  bool HasBufferedRequest(bool wholeHead, uint32_t bodyBytes) override;
  vemto::webserver::Arrival TakeArrived(bool wholeHead, uint32_t bodyBytes,
                                        bool* gotBytes) override;
  size_t HeldBytes() override;

  // `secure`: the descriptor carries a TLS layer.
  explicit nsWebserverSocketTransport(bool secure);

  // Takes ownership of `fd` on success only.
  nsresult InitWithConnectedSocket(PRFileDesc* fd, const PRNetAddr* peer);

  // "No time-out" for SetTimeout(TIMEOUT_READ_WRITE, ...).
  static constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
  // The most read ahead while no worker serves the connection (and given
  // back by its reader): the longest request head the engine takes. A
  // request body gathered may take more.
  static constexpr uint32_t kReadAheadRoom = 65536;

 private:
  ~nsWebserverSocketTransport();

  class DescriptorUse;
  enum class NeedsCondition { Yes, No };

  // The descriptor-use guard's two halves: BeginUse hands out the descriptor
  // (or the answer to give instead), EndUse closes a descriptor whose Close
  // came while it was in use, once the last user has left.
  nsresult BeginUse(NeedsCondition checkCondition, nsresult whenClosed, PRFileDesc** fd);
  void EndUse();
  // Write, waiting for the socket (`wait`) or not (WriteWithoutWait).
  nsresult Send(const char* buffer, uint32_t count, bool wait, uint32_t* countWritten);
  // Records the first failure; the connection answers it from then on.
  void RecordFailure(nsresult failure);
  PRIntervalTime ReadWriteInterval();

  mozilla::Mutex mLock;
  const bool mSecure;
  nsCString mHost;
  uint16_t mPort = 0;
  mozilla::net::NetAddr mPeerAddr{};
  // Guarded by mLock.
  nsresult mCondition = NS_OK;
  PRFileDesc* mFD = nullptr;
  uint32_t mFDUseCount = 0;
  uint32_t mTimeout = kNoTimeout;
  // A descriptor that Close took while it was in use; the last user closes it.
  PRFileDesc* mPendingCloseFD = nullptr;
  // Reads what has arrived into the read-ahead without blocking: under TLS
  // the handshake first, then the records' plain text. Ended when the
  // peer closed or the connection failed before anything came, else
  // Waiting.
  // `room`: the most the read-ahead may hold.
  vemto::webserver::Arrival ReadAhead(PRFileDesc* fd, size_t room, bool* gotBytes);
  // What the read-ahead holds comes to: a body, a head, a first byte, or
  // not yet.
  vemto::webserver::Arrival HeadArrival(bool wholeHead, uint32_t bodyBytes);
  // Takes `count` bytes of the read-ahead into `buffer`.
  uint32_t TakeReadAhead(char* buffer, uint32_t count);
  uint32_t ReadAheadLength() const { return uint32_t(mReadAhead.size() - mReadAheadStart); }

  // Bytes of a plain connection read ahead while no worker served it (the
  // next request's head, up to the longest a head may be), or given back
  // by its reader; handed out by Read before the socket is asked. Only one
  // thread at a time reads: the poller or the connection's worker.
  std::string mReadAhead;
  size_t mReadAheadStart = 0;
  // How far the read-ahead was looked at for a head's end.
  vemto::webserver::HeadScan mHeadScan;
  // The poller has seen the TLS handshake through.
  bool mHandshakeDone = false;
};

namespace vemto::webserver {

// The nsresult of an NSPR or NSS error code. A failure (not for the NSS
// codes, which carry their own, nor a read that would block) is counted,
// and the count told at WARN on "webserver.transport" once a minute.
nsresult ErrorAccordingToNSPR(PRErrorCode code);
// Makes the count of connection failures while the process is well (the
// server's start), not at the first failure.
void PrepareConnectionFailures();
// Tells the connection failures counted and not told yet (at shutdown).
void FlushConnectionFailures();

}  // namespace vemto::webserver

#endif
