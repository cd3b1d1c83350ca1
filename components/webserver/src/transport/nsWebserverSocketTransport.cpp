/*
 * Carries one accepted connection, plain or TLS, as a single object that is socket transport,
 * input stream and output stream at once. InitWithConnectedSocket stores the descriptor;
 * operations that may wait then borrow it with BeginUse, work without holding mLock and give it
 * back through EndUse. Close can therefore take the descriptor away at any moment and leave its
 * release to the last user. The first failure stays in mCondition and answers later operations.
 * For a connection watched while idle, TakeArrived gathers bytes into mReadAhead, and Read hands
 * those out before it turns to the socket.
 */
#include "transport/nsWebserverSocketTransport.h"

#include <cert.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <plbase64.h>
#include <poll.h>
#include <prerror.h>
#include <private/pprio.h>
#include <prmem.h>
#include <prnetdb.h>
#include <ssl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "Log4Sequence.h"
#include "io/file/FileSource.h"
#include "transport/AfterAnswer.h"
#include "transport/nsWebserverSocketTransportCloser.h"
#include "vemto/NetAddrObject.h"

namespace {

// Room for the peer address as text, its terminator included.
constexpr size_t kHostBufferSize = 64;
// Room for a negotiated protocol name.
constexpr unsigned kProtocolBufferSize = 256;
constexpr size_t kMaxProtocolNameLength = 255;

// A wait in whole seconds as an NSPR interval; waits too long to be counted
// in ticks become "no time-out" rather than wrapping around to a short one.
PRIntervalTime SecondsToInterval(uint32_t seconds) {
  // At 1000 ticks a second, for example, the 32-bit tick count ends at 4294967 seconds, so from
  // there on the answer is no time-out; 30 seconds become 30000 ticks.
  if (seconds == nsWebserverSocketTransport::kNoTimeout ||
      seconds >= PR_IntervalToSeconds(PR_INTERVAL_NO_TIMEOUT - 1)) {
    return PR_INTERVAL_NO_TIMEOUT;
  }
  return PR_SecondsToInterval(seconds);
}

// Whether NSS's TLS layer sits on top of the descriptor: NSS must never be
// handed a plain socket, which it does not recognise.
bool HasTlsLayer(PRFileDesc* fd) { return PR_GetLayersIdentity(fd) != PR_NSPR_IO_LAYER; }

// The NSPR code of a failed socket call's errno, for the one error map.
PRErrorCode SocketErrorCode(int error) {
  // Only the raw sendfile and poll calls of WriteFromFile need this; the other operations get an
  // NSPR code from NSPR itself.
  switch (error) {
    case EPIPE:
    case ECONNRESET:
      return PR_CONNECT_RESET_ERROR;
    case ECONNABORTED:
      return PR_CONNECT_ABORTED_ERROR;
    default:
      return PR_UNKNOWN_ERROR;
  }
}

// The most one read ahead takes: a head in one read, as a rule.
constexpr size_t kReadStep = 16384;

// The plain socket under any TLS layer.
PRFileDesc* LowestLayer(PRFileDesc* fd) {
  PRFileDesc* lowest = PR_GetIdentitiesLayer(fd, PR_NSPR_IO_LAYER);
  return lowest ? lowest : fd;
}

// Makes the socket answer "would block" for a while. Asked not to wait, a
// blocking socket answers with a time-out instead, which a TLS layer takes
// for a failed write: it drops the record it has sealed, and nothing the
// connection sends after it can be decrypted.
class NonBlockingWhile {
 public:
  // The earlier mode is not saved: the destructor sets blocking whatever it was, so the socket has
  // to be a blocking one when this starts.
  explicit NonBlockingWhile(PRFileDesc* fd) : mSocket(LowestLayer(fd)) { Set(true); }
  ~NonBlockingWhile() { Set(false); }
  NonBlockingWhile(const NonBlockingWhile&) = delete;
  NonBlockingWhile& operator=(const NonBlockingWhile&) = delete;

 private:
  void Set(bool nonBlocking) {
    PRSocketOptionData option;
    option.option = PR_SockOpt_Nonblocking;
    option.value.non_blocking = nonBlocking;
    PR_SetSocketOption(mSocket, &option);
  }
  PRFileDesc* mSocket;
};

}  // namespace

// Leaves the descriptor-use guard on every path out of an operation.
class nsWebserverSocketTransport::DescriptorUse {
 public:
  // Takes no use of its own: a BeginUse that stored a descriptor (or Close's own count) must come
  // first, or the destructor would take away a use that belongs to another operation.
  explicit DescriptorUse(nsWebserverSocketTransport* transport) : mTransport(transport) {}
  ~DescriptorUse() { mTransport->EndUse(); }
  DescriptorUse(const DescriptorUse&) = delete;
  DescriptorUse& operator=(const DescriptorUse&) = delete;

 private:
  nsWebserverSocketTransport* mTransport;
};

NS_IMPL_ADDREF(nsWebserverSocketTransport)
NS_IMPL_RELEASE(nsWebserverSocketTransport)

NS_INTERFACE_MAP_BEGIN(nsWebserverSocketTransport)
NS_INTERFACE_MAP_ENTRY(nsISocketTransport)
NS_INTERFACE_MAP_ENTRY(nsITransport)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsISocketTransport)
NS_INTERFACE_MAP_ENTRY(nsIWebserverInputStream)
NS_INTERFACE_MAP_ENTRY(nsIInputStream)
NS_INTERFACE_MAP_ENTRY(nsIWebserverOutputStream)
NS_INTERFACE_MAP_ENTRY(nsIOutputStream)
NS_INTERFACE_MAP_ENTRY(nsIWebserverSSLIdentity)
NS_INTERFACE_MAP_ENTRY(nsISSLSocketControl)
NS_INTERFACE_MAP_ENTRY(vemto::webserver::PollableConnection)
NS_INTERFACE_MAP_END

nsWebserverSocketTransport::nsWebserverSocketTransport(bool secure)
    : mLock("nsWebserverSocketTransport.mLock"), mSecure(secure) {}

// With NS_OK an orderly close follows, unless a failure was recorded before; after an earlier
// Close this does nothing.
nsWebserverSocketTransport::~nsWebserverSocketTransport() { Close(NS_OK); }

// Takes the descriptor over on success only. Each failing return comes before mFD is set, so the
// caller still owns `fd` then.
nsresult nsWebserverSocketTransport::InitWithConnectedSocket(PRFileDesc* fd,
                                                             const PRNetAddr* peer) {
  NS_ENSURE_ARG_POINTER(fd);
  NS_ENSURE_ARG_POINTER(peer);
  char host[kHostBufferSize] = {};
  PRStatus status = PR_NetAddrToString(peer, host, sizeof host);
  NS_ENSURE_TRUE(status == PR_SUCCESS, NS_ERROR_FAILURE);
  host[sizeof host - 1] = '\0';
  mHost.Assign(host);
  // Addresses that are not IPv4 or IPv6, such as a local socket's, have no port and report 0.
  mPort = peer->raw.family == PR_AF_INET || peer->raw.family == PR_AF_INET6
              ? PR_ntohs(PR_NetAddrInetPort(peer))
              : 0;
  mozilla::net::PRNetAddrToNetAddr(peer, &mPeerAddr);
  // Answers leave whole from the response's buffer: nothing is gained by
  // holding a short last segment back for the peer's acknowledgement.
  PRSocketOptionData noDelay;
  noDelay.option = PR_SockOpt_NoDelay;
  noDelay.value.no_delay = PR_TRUE;
  // Set on the lowest layer, as the option belongs to the TCP socket. A refusal is ignored, since
  // it costs speed and not correctness.
  PR_SetSocketOption(LowestLayer(fd), &noDelay);
  mozilla::MutexAutoLock guard(mLock);
  mFD = fd;
  return NS_OK;
}

// --- the descriptor-use guard -------------------------------------------

nsresult nsWebserverSocketTransport::BeginUse(NeedsCondition checkCondition, nsresult whenClosed,
                                              PRFileDesc** fd) {
  // The descriptor is handed out under the lock but used without it, so a read that waits does not
  // hold up Close. Each use counted here needs exactly one EndUse. A failed condition is answered
  // before a missing descriptor; `whenClosed` is thus what callers see after a close with a
  // success code, or when they passed NeedsCondition::No.
  mozilla::MutexAutoLock guard(mLock);
  if (checkCondition == NeedsCondition::Yes && NS_FAILED(mCondition)) return mCondition;
  if (!mFD) return whenClosed;
  *fd = mFD;
  ++mFDUseCount;
  return NS_OK;
}

void nsWebserverSocketTransport::EndUse() {
  PRFileDesc* toClose = nullptr;
  {
    mozilla::MutexAutoLock guard(mLock);
    // A pending descriptor means Close has already cleared mFD, so no new use can begin and the
    // count only falls. Whoever brings it to zero takes the descriptor and closes it once the lock
    // is released.
    if (--mFDUseCount == 0 && mPendingCloseFD) {
      toClose = mPendingCloseFD;
      mPendingCloseFD = nullptr;
    }
  }
  // Close shut both directions down already; only the release is left.
  if (toClose) PR_Close(toClose);
}

void nsWebserverSocketTransport::RecordFailure(nsresult failure) {
  mozilla::MutexAutoLock guard(mLock);
  // The first failure wins, as later ones are mostly its consequences. Close reads it too, to
  // choose between a reset and an orderly end.
  if (NS_SUCCEEDED(mCondition)) mCondition = failure;
}

PRIntervalTime nsWebserverSocketTransport::ReadWriteInterval() {
  mozilla::MutexAutoLock guard(mLock);
  // Read afresh for each operation, so SetTimeout takes effect from the next one and leaves a wait
  // already under way as it is.
  return SecondsToInterval(mTimeout);
}

// --- nsITransport ---------------------------------------------------------

NS_IMETHODIMP nsWebserverSocketTransport::OpenInputStream(uint32_t, uint32_t, uint32_t,
                                                          nsIInputStream** stream) {
  // The stream is this same object under another interface: it shares the transport's reference
  // count, and closing it closes the connection for both directions. The flags and segment sizes
  // are ignored.
  NS_ENSURE_ARG_POINTER(stream);
  *stream = static_cast<nsIWebserverInputStream*>(this);
  (*stream)->AddRef();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::OpenOutputStream(uint32_t, uint32_t, uint32_t,
                                                           nsIOutputStream** stream) {
  NS_ENSURE_ARG_POINTER(stream);
  *stream = static_cast<nsIWebserverOutputStream*>(this);
  (*stream)->AddRef();
  return NS_OK;
}

// Ends the connection once; a second call finds mFD empty and returns. There are three ways out:
// with operations under way the socket is shut down and the last user releases it, after a failure
// it is reset and closed here, and otherwise the sending side is ended and CloseAfterPeer receives
// the descriptor.
NS_IMETHODIMP nsWebserverSocketTransport::Close(nsresult reason) {
  PRFileDesc* fd = nullptr;
  bool abortive = false;
  bool inUse = false;
  {
    mozilla::MutexAutoLock guard(mLock);
    if (!mFD) return NS_OK;
    fd = mFD;
    mFD = nullptr;
    // A failure recorded earlier outranks the reason given: after a broken read, even
    // Close(NS_BASE_STREAM_CLOSED) resets the connection. NS_BASE_STREAM_CLOSED is itself a
    // failure code but stands for an orderly end, hence the exception below.
    if (NS_SUCCEEDED(mCondition)) mCondition = reason;
    abortive = NS_FAILED(mCondition) && mCondition != NS_BASE_STREAM_CLOSED;
    inUse = mFDUseCount != 0;
    if (inUse) {
      // This Close is a user too until it is done with the descriptor: an
      // operation finishing meanwhile must not release it under our feet.
      // Whoever leaves the guard last releases it.
      mPendingCloseFD = fd;
      ++mFDUseCount;
    }
  }
  // Undoes the count taken above when this method returns, after the shutdown. If the other
  // operations have left by then, the release happens here.
  std::optional<DescriptorUse> use;
  if (inUse) use.emplace(this);
  // Nothing below blocks: the caller may hold the server's monitor.
  if (abortive) {
    // A zero linger resets the connection at once instead of waiting for
    // queued data to drain to a peer that may never read it.
    PRSocketOptionData linger;
    linger.option = PR_SockOpt_Linger;
    linger.value.linger.polarity = PR_TRUE;
    linger.value.linger.linger = 0;
    PR_SetSocketOption(LowestLayer(fd), &linger);
  }
  if (inUse) {
    // Wakes the operation blocked in another thread, plain or TLS alike.
    PR_Shutdown(LowestLayer(fd), PR_SHUTDOWN_BOTH);
    return NS_OK;
  }
  if (abortive) {
    PR_Close(fd);
    return NS_OK;
  }
  // Sent through the top layer, unlike the shutdown above, so that a TLS layer can send its
  // closing alert before the TCP stream ends.
  PR_Shutdown(fd, PR_SHUTDOWN_SEND);
  vemto::webserver::CloseAfterPeer(fd, PR_SecondsToInterval(vemto::webserver::kPeerWaitSeconds));
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::SetEventSink(nsISupports*, nsIEventTarget*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// --- nsISocketTransport -----------------------------------------------------

NS_IMETHODIMP nsWebserverSocketTransport::GetHost(nsACString& host) {
  host.Assign(mHost);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetPort(int32_t* port) {
  NS_ENSURE_ARG_POINTER(port);
  *port = mPort;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetPeerAddr(mozilla::net::NetAddr* addr) {
  NS_ENSURE_ARG_POINTER(addr);
  *addr = mPeerAddr;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetSelfAddr(mozilla::net::NetAddr* addr) {
  NS_ENSURE_ARG_POINTER(addr);
  // Holds the lock for the whole call instead of counting a use: asking for the local address does
  // not wait, and Close cannot take the descriptor away in between. mCondition is not looked at,
  // so a connection that failed but is still open answers as well.
  mozilla::MutexAutoLock guard(mLock);
  if (!mFD) return NS_ERROR_NOT_CONNECTED;
  PRNetAddr self;
  if (PR_GetSockName(mFD, &self) != PR_SUCCESS) return NS_ERROR_FAILURE;
  mozilla::net::PRNetAddrToNetAddr(&self, addr);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::Bind(mozilla::net::NetAddr*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

namespace {

nsresult ScriptableAddress(const mozilla::net::NetAddr& aAddress, nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  PRNetAddr address;
  mozilla::net::NetAddrToPRNetAddr(&aAddress, &address);
  // The result is empty until the object exists, so a failure leaves the caller with null;
  // forget() then passes the one reference on to the caller.
  nsCOMPtr<nsINetAddr> object;
  nsresult rv = NS_NewNsINetAddr(&address, getter_AddRefs(object));
  NS_ENSURE_SUCCESS(rv, rv);
  object.forget(aResult);
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP nsWebserverSocketTransport::GetScriptablePeerAddr(nsISupports** aAddress) {
  mozilla::net::NetAddr peer;
  nsresult rv = GetPeerAddr(&peer);
  NS_ENSURE_SUCCESS(rv, rv);
  return ScriptableAddress(peer, aAddress);
}

NS_IMETHODIMP nsWebserverSocketTransport::GetScriptableSelfAddr(nsISupports** aAddress) {
  mozilla::net::NetAddr self;
  nsresult rv = GetSelfAddr(&self);
  NS_ENSURE_SUCCESS(rv, rv);
  return ScriptableAddress(self, aAddress);
}

NS_IMETHODIMP nsWebserverSocketTransport::GetSecurityInfo(nsISupports** info) {
  // The transport is its own security info, for plain sockets too. Callers query it for the TLS
  // interfaces, whose methods find out for themselves whether there is a TLS layer.
  NS_ENSURE_ARG_POINTER(info);
  *info = static_cast<nsISocketTransport*>(this);
  (*info)->AddRef();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetSecurityCallbacks(nsISupports**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::SetSecurityCallbacks(nsISupports*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::IsAlive(bool* alive) {
  NS_ENSURE_ARG_POINTER(alive);
  *alive = false;
  PRFileDesc* fd = nullptr;
  // A closed or failed connection is an answer here, not an error: `alive` stays false and the
  // call succeeds.
  if (NS_FAILED(BeginUse(NeedsCondition::Yes, NS_ERROR_NOT_CONNECTED, &fd))) return NS_OK;
  DescriptorUse use(this);
  char byte;
  // Peeks, so a byte that has come stays for the next read, and does not wait. A client that is
  // connected but silent shows as would-block or a time-out, which counts as alive below.
  int32_t got = PR_Recv(fd, &byte, 1, PR_MSG_PEEK, PR_INTERVAL_NO_WAIT);
  // The end of the stream is a client that went (or will send nothing
  // more): nobody to answer.
  if (got >= 0) {
    *alive = got > 0;
  } else {
    PRErrorCode code = PR_GetError();
    *alive = code == PR_WOULD_BLOCK_ERROR || code == PR_IO_TIMEOUT_ERROR ||
             code == PR_CONNECT_TIMEOUT_ERROR;
  }
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetTimeout(uint32_t type, uint32_t* value) {
  NS_ENSURE_ARG_POINTER(value);
  // The socket arrives already connected, so only the read and write time-out has a meaning;
  // asking for the connect time-out is refused.
  NS_ENSURE_TRUE(type == nsISocketTransport::TIMEOUT_READ_WRITE, NS_ERROR_NOT_IMPLEMENTED);
  mozilla::MutexAutoLock guard(mLock);
  *value = mTimeout;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::SetTimeout(uint32_t type, uint32_t value) {
  NS_ENSURE_TRUE(type == nsISocketTransport::TIMEOUT_READ_WRITE, NS_ERROR_NOT_IMPLEMENTED);
  mozilla::MutexAutoLock guard(mLock);
  // Kept in seconds and turned into ticks at each use; kNoTimeout lets reads and writes wait
  // without end.
  mTimeout = value;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetConnectionFlags(uint32_t* flags) {
  NS_ENSURE_ARG_POINTER(flags);
  *flags = 0;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::SetConnectionFlags(uint32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetQoSBits(uint8_t* bits) {
  NS_ENSURE_ARG_POINTER(bits);
  *bits = 0;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::SetQoSBits(uint8_t) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsWebserverSocketTransport::GetRecvBufferSize(uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetSendBufferSize(uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetKeepaliveEnabled(bool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::SetKeepaliveEnabled(bool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::SetKeepaliveVals(int32_t, int32_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetNetworkInterfaceId(nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// --- the streams ------------------------------------------------------------

NS_IMETHODIMP nsWebserverSocketTransport::Close() { return Close(NS_BASE_STREAM_CLOSED); }

NS_IMETHODIMP nsWebserverSocketTransport::IsNonBlocking(bool* nonBlocking) {
  // Callers may rely on reads and writes that wait, up to the time-out; WriteWithoutWait is the
  // exception.
  NS_ENSURE_ARG_POINTER(nonBlocking);
  *nonBlocking = false;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::Available(uint64_t* count) {
  NS_ENSURE_ARG_POINTER(count);
  *count = 0;
  PRFileDesc* fd = nullptr;
  {
    mozilla::MutexAutoLock guard(mLock);
    if (NS_FAILED(mCondition)) return mCondition;
  }
  // For a connection closed with a success code this returns NS_OK, counts no use and leaves `fd`
  // null. The return below must therefore come before DescriptorUse, whose destructor would take
  // away a use never begun.
  nsresult rv = BeginUse(NeedsCondition::Yes, NS_OK, &fd);
  if (NS_FAILED(rv) || !fd) return rv;
  DescriptorUse use(this);
  *count = ReadAheadLength();
  // A TLS layer cannot tell how much plain text its buffered records hold.
  if (mSecure) return NS_OK;
  // The kernel's bytes come on top of those read ahead: 100 held and 50 waiting in the socket give
  // 150.
  PRInt64 available = PR_Available64(fd);
  if (available >= 0) {
    *count += uint64_t(available);
    return NS_OK;
  }
  rv = vemto::webserver::ErrorAccordingToNSPR(PR_GetError());
  // Nothing to read at the moment is no failure; the count stays at what is held.
  if (rv == NS_BASE_STREAM_WOULD_BLOCK || rv == NS_ERROR_NET_TIMEOUT) return NS_OK;
  RecordFailure(rv);
  return rv;
}

NS_IMETHODIMP nsWebserverSocketTransport::Read(char* buffer, uint32_t count, uint32_t* countRead) {
  NS_ENSURE_ARG_POINTER(countRead);
  *countRead = 0;
  PRFileDesc* fd = nullptr;
  nsresult rv = BeginUse(NeedsCondition::Yes, NS_BASE_STREAM_CLOSED, &fd);
  if (NS_FAILED(rv)) return rv;
  DescriptorUse use(this);
  // Held bytes came first on the wire, so they go out first and alone: with 10 held and 100 asked
  // for, 10 are returned without touching the socket, and the caller reads again for more.
  if (ReadAheadLength()) {
    *countRead = TakeReadAhead(buffer, count);
    return NS_OK;
  }
  // PR_Recv takes a signed 32-bit length, so larger requests are cut to INT32_MAX. A result of 0
  // is the end of the stream.
  int32_t got =
      PR_Recv(fd, buffer, int32_t(std::min<uint32_t>(count, INT32_MAX)), 0, ReadWriteInterval());
  if (got >= 0) {
    *countRead = uint32_t(got);
    return NS_OK;
  }
  rv = vemto::webserver::ErrorAccordingToNSPR(PR_GetError());
  // Would-block becomes success with zero bytes, which looks like the end of the stream to the
  // caller. Other failures are recorded, so later operations get the same answer and Close resets
  // the connection.
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return NS_OK;
  RecordFailure(rv);
  return rv;
}

uint32_t nsWebserverSocketTransport::TakeReadAhead(char* buffer, uint32_t count) {
  // Taking bytes moves mReadAheadStart and erases nothing: of 100 held bytes a read of 40 sets the
  // start to 40 and leaves 60, and the next read of 60 or more empties the buffer. mLock does not
  // cover the buffer, and a counted use does not keep other users out, so reading belongs to one
  // thread at a time.
  const uint32_t taken = std::min(count, ReadAheadLength());
  memcpy(buffer, mReadAhead.data() + mReadAheadStart, taken);
  mReadAheadStart += taken;
  if (mReadAheadStart == mReadAhead.size()) {
    mReadAhead.clear();
    mReadAheadStart = 0;
  }
  // What is left is looked at afresh when the connection waits again.
  mHeadScan.Reset();
  return taken;
}

NS_IMETHODIMP nsWebserverSocketTransport::PutBack(const nsACString& bytes) {
  PRFileDesc* fd = nullptr;
  nsresult rv = BeginUse(NeedsCondition::Yes, NS_BASE_STREAM_CLOSED, &fd);
  if (NS_FAILED(rv)) return rv;
  DescriptorUse use(this);
  // Checked before anything changes, so a refusal leaves the buffer as it was and the caller still
  // has its bytes.
  NS_ENSURE_TRUE(ReadAheadLength() + bytes.Length() <= kReadAheadRoom, NS_ERROR_ILLEGAL_VALUE);
  // The bytes already taken are dropped first; the insert at 0 then lands right before the unread
  // ones. Putting 20 bytes back before 60 unread ones makes the next reads return those 20, then
  // the 60.
  mReadAhead.erase(0, mReadAheadStart);
  mReadAheadStart = 0;
  mReadAhead.insert(0, bytes.BeginReading(), bytes.Length());
  mHeadScan.Reset();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::ReadSegments(nsWriteSegmentFun, void*, uint32_t,
                                                       uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// Waits for `seconds`, not for the transport's own time-out, and consumes nothing. Success with
// `hasInput` false means either that the time ran out or that the client ended its side; the two
// are not told apart.
NS_IMETHODIMP nsWebserverSocketTransport::WaitForInput(uint32_t seconds, bool* hasInput) {
  NS_ENSURE_ARG_POINTER(hasInput);
  *hasInput = false;
  // Waiting for the next request: every answer before it is written.
  vemto::webserver::AnswersOut();
  PRFileDesc* fd = nullptr;
  nsresult rv = BeginUse(NeedsCondition::Yes, NS_BASE_STREAM_CLOSED, &fd);
  if (NS_FAILED(rv)) return rv;
  DescriptorUse use(this);
  if (ReadAheadLength()) {
    *hasInput = true;
    return NS_OK;
  }
  char byte;
  int32_t got = PR_Recv(fd, &byte, 1, PR_MSG_PEEK, SecondsToInterval(seconds));
  if (got >= 0) {
    *hasInput = got > 0;
    return NS_OK;
  }
  rv = vemto::webserver::ErrorAccordingToNSPR(PR_GetError());
  // A wait that runs out is not recorded, so the connection stays usable and can be waited on
  // again.
  if (rv == NS_BASE_STREAM_WOULD_BLOCK || rv == NS_ERROR_NET_TIMEOUT) return NS_OK;
  RecordFailure(rv);
  return rv;
}

NS_IMETHODIMP nsWebserverSocketTransport::Flush() {
  // Nothing is held back: every Write is on its way when it returns.
  PRFileDesc* fd = nullptr;
  // Only asks whether the connection is still usable. The descriptor itself is not needed, so the
  // use is ended by hand at once.
  nsresult rv = BeginUse(NeedsCondition::Yes, NS_BASE_STREAM_WOULD_BLOCK, &fd);
  if (NS_FAILED(rv)) return rv;
  EndUse();
  return NS_OK;
}

// The common part of Write and WriteWithoutWait. It may send less than asked, so the caller has to
// look at `countWritten`; on a failure that is 0.
nsresult nsWebserverSocketTransport::Send(const char* buffer, uint32_t count, bool wait,
                                          uint32_t* countWritten) {
  NS_ENSURE_ARG_POINTER(countWritten);
  *countWritten = 0;
  PRFileDesc* fd = nullptr;
  nsresult rv = BeginUse(NeedsCondition::Yes, NS_BASE_STREAM_CLOSED, &fd);
  if (NS_FAILED(rv)) return rv;
  DescriptorUse use(this);
  // Only a TLS layer keeps bytes back from a write (the rest of a record
  // the socket did not take); the next send of any length finishes it.
  if (!wait && count == 0 && !HasTlsLayer(fd)) return NS_OK;
  // Declared after `use` and so destroyed before it: the socket is blocking again while the
  // descriptor is still held, and Close cannot have released it by then.
  std::optional<NonBlockingWhile> noWait;
  if (!wait) noWait.emplace(fd);
  // An empty write passes "" so that the layers below get a valid pointer even when `buffer` is
  // null. Lengths above INT32_MAX are cut, as the call takes a signed 32-bit count.
  const int32_t sent =
      PR_Send(fd, count ? buffer : "", int32_t(std::min<uint32_t>(count, INT32_MAX)), 0,
              wait ? ReadWriteInterval() : PR_INTERVAL_NO_WAIT);
  if (sent >= 0) {
    *countWritten = uint32_t(sent);
    return NS_OK;
  }
  const PRErrorCode code = PR_GetError();
  // A full socket is not recorded as a failure: the connection is good, and the caller tries again
  // once there is room.
  if (code == PR_WOULD_BLOCK_ERROR) return NS_BASE_STREAM_WOULD_BLOCK;
  rv = vemto::webserver::ErrorAccordingToNSPR(code);
  RecordFailure(rv);
  return rv;
}

NS_IMETHODIMP nsWebserverSocketTransport::Write(const char* buffer, uint32_t count,
                                                uint32_t* countWritten) {
  const nsresult rv = Send(buffer, count, true, countWritten);
  // Would-block turns into success with nothing written, so callers of Write must take a count of
  // 0 as "try again".
  return rv == NS_BASE_STREAM_WOULD_BLOCK ? NS_OK : rv;
}

NS_IMETHODIMP nsWebserverSocketTransport::WriteWithoutWait(const char* buffer, uint32_t count,
                                                           uint32_t* countWritten) {
  // Passes would-block on unchanged, which tells the caller to wait until the socket can be
  // written to.
  return Send(buffer, count, false, countWritten);
}

// Sends file contents with sendfile, so they never pass through this process's memory.
// NS_ERROR_NOT_IMPLEMENTED, for a source that is no FileSource or a TLS connection, comes before
// anything is sent or taken from the source, so the caller can still send the same bytes with
// Write.
NS_IMETHODIMP nsWebserverSocketTransport::WriteFromFile(nsIInputStream* source, uint64_t count,
                                                        bool wait, uint64_t* countWritten) {
  NS_ENSURE_ARG_POINTER(source);
  NS_ENSURE_ARG_POINTER(countWritten);
  *countWritten = 0;
  // TLS records are made in this process: their bytes cannot skip it.
  nsCOMPtr<vemto::webserver::FileSource> file = do_QueryInterface(source);
  if (!file || mSecure) return NS_ERROR_NOT_IMPLEMENTED;
  PRFileDesc* fd = nullptr;
  nsresult rv = BeginUse(NeedsCondition::Yes, NS_BASE_STREAM_CLOSED, &fd);
  if (NS_FAILED(rv)) return rv;
  DescriptorUse use(this);
  if (HasTlsLayer(fd)) return NS_ERROR_NOT_IMPLEMENTED;
  PRFileDesc* from = nullptr;
  uint64_t offset = 0;
  uint64_t left = 0;
  rv = file->FileSpan(&from, &offset, &left);
  NS_ENSURE_SUCCESS(rv, rv);
  // Never asks for more than the source has left, even if the file itself goes on behind that
  // span.
  count = std::min(count, left);

  // NSPR keeps its sockets non-blocking underneath and waits in poll; so
  // does this, with the same wait for each step that makes no progress.
  const PRIntervalTime interval = ReadWriteInterval();
  // poll takes -1 for a wait without end, so NSPR's value for no time-out needs its own case.
  const int waitMs =
      interval == PR_INTERVAL_NO_TIMEOUT ? -1 : int(PR_IntervalToMilliseconds(interval));
  const int out = PR_FileDesc2NativeHandle(fd);
  const int in = PR_FileDesc2NativeHandle(from);
  PRErrorCode failure = 0;
  uint64_t sent = 0;
  bool full = false;
  while (sent < count) {
    // With an offset of its own, sendfile leaves the file descriptor's position alone. The offset
    // is worked out anew from `sent` each time, and one call takes at most 1 GiB: a span of 2.5
    // GiB needs at least three.
    off_t at = off_t(offset + sent);
    const ssize_t n = sendfile(out, in, &at, size_t(std::min<uint64_t>(count - sent, 1u << 30)));
    if (n > 0) {
      sent += uint64_t(n);
      continue;
    }
    if (n == 0) break;  // the file ended early
    if (errno == EINTR) continue;
    // EAGAIN is the one expected error: the socket's buffer is full. Any other ends the loop, and
    // what was sent before it still counts.
    if (errno != EAGAIN) {
      failure = SocketErrorCode(errno);
      break;
    }
    full = true;
    if (!wait) break;
    pollfd ready = {out, POLLOUT, 0};
    // Any event leads back to sendfile, which reports a broken connection through its own errno.
    // An interrupted poll also goes round again, with a fresh wait.
    const int polled = poll(&ready, 1, waitMs);
    if (polled == 0) {
      failure = PR_IO_TIMEOUT_ERROR;
      break;
    }
    if (polled < 0 && errno != EINTR) {
      failure = SocketErrorCode(errno);
      break;
    }
  }
  *countWritten = sent;
  // The source moves on by what was really sent, also after a failure, so that its position
  // matches `countWritten`. A socket failure then outranks the result of Advance.
  rv = file->Advance(sent);
  if (failure) {
    rv = vemto::webserver::ErrorAccordingToNSPR(failure);
    RecordFailure(rv);
  }
  // Would-block is reported only when nothing went out. If the socket took 65536 bytes of a larger
  // span and was then full, the answer is success with 65536, and the next call continues from
  // there.
  if (NS_SUCCEEDED(rv) && full && !wait && !sent) return NS_BASE_STREAM_WOULD_BLOCK;
  return rv;
}

NS_IMETHODIMP nsWebserverSocketTransport::WriteFrom(nsIInputStream*, uint32_t, uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::WriteSegments(nsReadSegmentFun, void*, uint32_t,
                                                        uint32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// --- watched while idle --------------------------------------------------------

int nsWebserverSocketTransport::PollHandle() {
  mozilla::MutexAutoLock guard(mLock);
  // -1 tells the caller there is nothing to watch. No use is counted for the number given out, so
  // it is valid only until the descriptor is released.
  if (!mFD || NS_FAILED(mCondition)) return -1;
  return PR_FileDesc2NativeHandle(LowestLayer(mFD));
}

vemto::webserver::Arrival nsWebserverSocketTransport::ReadAhead(PRFileDesc* fd, size_t room,
                                                                bool* gotBytes) {
  using vemto::webserver::Arrival;
  // With the taken bytes gone, the buffer's size equals its unread length, which is what the
  // comparison with `room` below relies on.
  if (mReadAheadStart) {
    mReadAhead.erase(0, mReadAheadStart);
    mReadAheadStart = 0;
  }
  if (mSecure && HasTlsLayer(fd) && !mHandshakeDone) {
    // Taken one step further with what has come; the handshake's records
    // are input too, and its first byte starts the head's time.
    if (SSL_ForceHandshakeWithTimeout(fd, PR_INTERVAL_NO_WAIT) != SECSuccess) {
      // Would-block or a time-out means the handshake waits for more records from the client;
      // every other error ends the connection, as no request can follow.
      const PRErrorCode code = PR_GetError();
      if (code != PR_WOULD_BLOCK_ERROR && code != PR_IO_TIMEOUT_ERROR) return Arrival::Ended;
      *gotBytes = true;
      return Arrival::Waiting;
    }
    mHandshakeDone = true;
  }
  // A TLS layer may hold plain text of records it has read, out of the
  // poller's sight: read until nothing is left. A plain socket reports
  // again whatever one read leaves.
  // A body's room is known: taken once, not grown (and copied) step by step.
  if (room > kReadAheadRoom && mReadAhead.capacity() < room) mReadAhead.reserve(room);
  while (mReadAhead.size() < room) {
    const size_t had = mReadAhead.size();
    const size_t step = std::min<size_t>(room - had, kReadStep);
    // Grown by a whole step for the read and then cut back to what came: with 100 bytes held, a
    // read of 50 leaves 150, and a failed one leaves the 100 as they were.
    mReadAhead.resize(had + step);
    const int32_t got = PR_Recv(fd, mReadAhead.data() + had, int32_t(step), 0, PR_INTERVAL_NO_WAIT);
    const PRErrorCode code = got < 0 ? PR_GetError() : 0;
    mReadAhead.resize(had + size_t(std::max<int32_t>(got, 0)));
    if (got < 0 && (code == PR_WOULD_BLOCK_ERROR || code == PR_IO_TIMEOUT_ERROR)) break;
    // The end, or a failure, once what came before it is taken.
    if (got <= 0) return *gotBytes ? Arrival::Waiting : Arrival::Ended;
    *gotBytes = true;
    if (!mSecure) break;
  }
  return Arrival::Waiting;
}

vemto::webserver::Arrival nsWebserverSocketTransport::HeadArrival(bool wholeHead,
                                                                  uint32_t bodyBytes) {
  using vemto::webserver::Arrival;
  // Decides from the held bytes alone and reads nothing. A body is judged by length only: for 5000
  // wanted bytes, 4999 are Waiting and 5000 are Ready.
  if (bodyBytes) return ReadAheadLength() >= bodyBytes ? Arrival::Ready : Arrival::Waiting;
  if (!ReadAheadLength()) return Arrival::Waiting;
  if (!wholeHead) return Arrival::Ready;
  // Only the unread part is scanned. mHeadScan keeps its state between calls, which is why
  // TakeReadAhead and PutBack reset it when they change that part. A buffer filled without the
  // head's end is Full, since waiting longer could not complete it.
  if (mHeadScan.Ended(std::string_view(mReadAhead).substr(mReadAheadStart))) return Arrival::Ready;
  return ReadAheadLength() == kReadAheadRoom ? Arrival::Full : Arrival::Waiting;
}

bool nsWebserverSocketTransport::HasBufferedRequest(bool wholeHead, uint32_t bodyBytes) {
  using vemto::webserver::Arrival;
  PRFileDesc* fd = nullptr;
  if (NS_FAILED(BeginUse(NeedsCondition::Yes, NS_BASE_STREAM_CLOSED, &fd))) return false;
  DescriptorUse use(this);
  // Plain text that the TLS layer has already taken off the socket would not wake a poller, so it
  // is moved into the buffer before the connection is left to wait.
  if (mSecure && HasTlsLayer(fd) && SSL_DataPending(fd) > 0) {
    bool gotBytes = false;
    ReadAhead(fd, std::max<size_t>(kReadAheadRoom, bodyBytes), &gotBytes);
  }
  // Full counts as something to handle as well, so that a head that is too long does not go on
  // waiting.
  return HeadArrival(wholeHead, bodyBytes) != Arrival::Waiting;
}

// Takes in, without waiting, what a watched connection has received and says whether the request
// can go on. A closed or failed connection is Ended, like one whose client went without sending
// anything new.
vemto::webserver::Arrival nsWebserverSocketTransport::TakeArrived(bool wholeHead,
                                                                  uint32_t bodyBytes,
                                                                  bool* gotBytes) {
  using vemto::webserver::Arrival;
  *gotBytes = false;
  PRFileDesc* fd = nullptr;
  if (NS_FAILED(BeginUse(NeedsCondition::Yes, NS_BASE_STREAM_CLOSED, &fd))) return Arrival::Ended;
  DescriptorUse use(this);
  // The room includes the bytes already held: with 2000 held of a body of 5000, at most 3000 more
  // are read. If enough is held already, the socket is not read at all.
  const size_t room = bodyBytes ? bodyBytes : kReadAheadRoom;
  if (ReadAhead(fd, room, gotBytes) == Arrival::Ended) return Arrival::Ended;
  return HeadArrival(wholeHead, bodyBytes);
}

size_t nsWebserverSocketTransport::HeldBytes() {
  PRFileDesc* fd = nullptr;
  // Bytes still held by a closed or failed connection are not counted, as no Read could hand them
  // out.
  if (NS_FAILED(BeginUse(NeedsCondition::Yes, NS_BASE_STREAM_CLOSED, &fd))) return 0;
  DescriptorUse use(this);
  return ReadAheadLength();
}

// --- TLS --------------------------------------------------------------------

NS_IMETHODIMP nsWebserverSocketTransport::GetIdentity(nsACString& sessionKey, nsACString& email) {
  PRFileDesc* fd = nullptr;
  // Does not ask for a good condition: the identity can still be read after a failed transfer, as
  // long as the descriptor is open.
  nsresult rv = BeginUse(NeedsCondition::No, NS_ERROR_NOT_AVAILABLE, &fd);
  if (NS_FAILED(rv)) return rv;
  DescriptorUse use(this);
  if (!mSecure || !HasTlsLayer(fd)) return NS_ERROR_NOT_AVAILABLE;
  // Both results belong to this method and may be null. From here on there is no early return, so
  // each path reaches the two releases at the end.
  CERTCertificate* cert = SSL_PeerCertificate(fd);
  SECItem* sessionID = SSL_GetSessionID(fd);
  rv = NS_ERROR_NOT_AVAILABLE;
  // A client without a certificate, or with one that names no e-mail address, has no identity
  // here. The key is "SSL_" followed by the session id in Base64, so it is the same for
  // connections that share a TLS session.
  if (cert && sessionID && cert->emailAddr && sessionID->len > 0) {
    char* encoded =
        PL_Base64Encode(reinterpret_cast<const char*>(sessionID->data), sessionID->len, nullptr);
    if (encoded) {
      sessionKey.Assign("SSL_");
      sessionKey.Append(encoded);
      // Copied while the certificate is still held, because the address text is part of it.
      email.Assign(cert->emailAddr);
      PR_Free(encoded);
      rv = NS_OK;
    }
  }
  if (sessionID) SECITEM_FreeItem(sessionID, PR_TRUE);
  if (cert) CERT_DestroyCertificate(cert);
  return rv;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetNotificationCallbacks(nsISupports**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::SetNotificationCallbacks(nsISupports*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::ProxyStartSSL() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsWebserverSocketTransport::StartTLS() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsWebserverSocketTransport::GetSSLVersionUsed(int32_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverSocketTransport::SetNPNList(const std::vector<nsCString>& protocols) {
  PRFileDesc* fd = nullptr;
  nsresult rv = BeginUse(NeedsCondition::No, NS_ERROR_NOT_AVAILABLE, &fd);
  if (NS_FAILED(rv)) return rv;
  DescriptorUse use(this);
  // The wire form: each name behind its one-byte length.
  std::string wire;
  for (const nsCString& protocol : protocols) {
    // A length has to fit into one byte, and an empty name is not allowed in the list. One bad
    // name refuses the whole list before the socket is touched, on a plain connection too.
    if (protocol.IsEmpty() || protocol.Length() > kMaxProtocolNameLength) {
      return NS_ERROR_ILLEGAL_VALUE;
    }
    // "h2" and "http/1.1" become 12 bytes: 2, the two letters, 8 and the eight characters.
    wire.push_back(char(protocol.Length()));
    wire.append(protocol.get(), protocol.Length());
  }
  if (!mSecure || !HasTlsLayer(fd)) return NS_ERROR_NOT_AVAILABLE;
  // The list has to be in place before the handshake, in which the protocol is chosen.
  if (SSL_SetNextProtoNego(fd, reinterpret_cast<const unsigned char*>(wire.data()),
                           unsigned(wire.size())) != SECSuccess) {
    return NS_ERROR_FAILURE;
  }
  SSL_OptionSet(fd, SSL_ENABLE_ALPN, PR_TRUE);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocketTransport::GetNegotiatedNPN(nsACString& protocol) {
  PRFileDesc* fd = nullptr;
  nsresult rv = BeginUse(NeedsCondition::No, NS_ERROR_NOT_AVAILABLE, &fd);
  if (NS_FAILED(rv)) return rv;
  DescriptorUse use(this);
  protocol.Truncate();
  // A plain connection negotiates nothing; it gives an empty name and success, the same as a TLS
  // client with which no protocol was agreed.
  if (!mSecure || !HasTlsLayer(fd)) return NS_OK;
  SSLNextProtoState state = SSL_NEXT_PROTO_NO_SUPPORT;
  unsigned char buffer[kProtocolBufferSize];
  unsigned length = 0;
  // The buffer holds a name only in these two states; in others the result stays empty.
  if (SSL_GetNextProto(fd, &state, buffer, &length, sizeof buffer) == SECSuccess &&
      (state == SSL_NEXT_PROTO_NEGOTIATED || state == SSL_NEXT_PROTO_SELECTED)) {
    protocol.Assign(reinterpret_cast<const char*>(buffer),
                    std::min<unsigned>(length, sizeof buffer));
  }
  return NS_OK;
}
