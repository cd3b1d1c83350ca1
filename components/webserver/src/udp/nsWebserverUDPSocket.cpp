/*
 * Wraps one UDP socket, optionally tied to a multicast group, and feeds its datagrams to a
 * listener. The order of use is SetMulticastAddr if wanted, then Init or InitWithAddress, then
 * AsyncListen, then Close. A dedicated thread polls the descriptor together with a wake event and
 * dispatches each datagram to the thread that called AsyncListen, followed at the end by one stop
 * notification. mLock guards the closed mark, the listener and the descriptor, whose users are
 * counted in mFDUsers so that it is closed only when the last of them is done.
 */
#include "udp/nsWebserverUDPSocket.h"

#include <netinet/in.h>
#include <prerror.h>
#include <private/pprio.h>
#include <prnetdb.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "Log4Sequence.h"
#include "mozilla/RefPtr.h"
#include "nsThreadUtils.h"
#include "udp/nsWebserverUDPSocketOutputStream.h"
#include "vemto/FailureCodes.h"

namespace {

// Knows two options only: anything other than PR_SockOpt_Reuseaddr is written to the non_blocking
// field, so a further option needs its own branch.
void SetBoolOption(PRFileDesc* fd, PRSockOption option, bool value) {
  PRSocketOptionData data;
  data.option = option;
  if (option == PR_SockOpt_Reuseaddr)
    data.value.reuse_addr = value;
  else
    data.value.non_blocking = value;
  PR_SetSocketOption(fd, &data);
}

// NSPR's membership option speaks IPv4 only; an IPv6 group is joined on the
// interface that the address's scope id names.
bool JoinGroup(PRFileDesc* fd, const PRNetAddr& group, const PRNetAddr& interfaceAddr) {
  if (group.raw.family == PR_AF_INET) {
    PRSocketOptionData data;
    data.option = PR_SockOpt_AddMember;
    data.value.add_member.mcaddr = group;
    data.value.add_member.ifaddr = interfaceAddr;
    return PR_SetSocketOption(fd, &data) == PR_SUCCESS;
  }
  ipv6_mreq request{};
  std::memcpy(&request.ipv6mr_multiaddr, &group.ipv6.ip, sizeof request.ipv6mr_multiaddr);
  // The scope id of a link-local address is its interface index: an address with scope id 2 joins
  // the group on interface 2.
  request.ipv6mr_interface = interfaceAddr.ipv6.scope_id;
  return setsockopt(PR_FileDesc2NativeHandle(fd), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request,
                    sizeof request) == 0;
}

// Holds references to the socket and the message, so both live until the job has run on the
// listener's thread.
class DeliverPacketJob final : public mozilla::Runnable {
 public:
  DeliverPacketJob(nsWebserverUDPSocket* aSocket, nsIWebserverUDPMessage* aMessage)
      : mozilla::Runnable("nsWebserverUDPSocket::DeliverPacket"),
        mSocket(aSocket),
        mMessage(aMessage) {}
  NS_IMETHOD Run() override { return mSocket->DeliverPacket(mSocket, mMessage); }

 private:
  RefPtr<nsWebserverUDPSocket> mSocket;
  nsCOMPtr<nsIWebserverUDPMessage> mMessage;
};

}  // namespace

NS_IMPL_ISUPPORTS(nsWebserverUDPSocket, nsIWebserverUDPSocket)

nsWebserverUDPSocket::nsWebserverUDPSocket(bool aIPv6)
    : mLock("nsWebserverUDPSocket"), mIPv6(aIPv6) {}

// The receive thread owns a reference while it runs, so this is reached only once that reference
// is gone. If the thread itself dropped the last one, the destructor runs on that thread and the
// join is passed on.
nsWebserverUDPSocket::~nsWebserverUDPSocket() {
  Close();  // joins the receive thread
  mListener = nullptr;
  mTarget = nullptr;
  if (mFD) PR_Close(mFD);
  // Destroyed after Close, since the receive loop polls this event until it ends.
  if (mWakeEvent) PR_DestroyPollableEvent(mWakeEvent);
}

// InitWithAddress reads the group, so it has to be set before that call.
nsresult nsWebserverUDPSocket::SetMulticastAddr(PRNetAddr aGroup) {
  mGroup = aGroup;
  mHasGroup = true;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverUDPSocket::Init(int32_t aPort, bool aLoopbackOnly) {
  PRNetAddr addr;
  // A negative port becomes 0, which lets the system choose one; otherwise the low 16 bits count,
  // so 70000 becomes 4464.
  uint16_t port = aPort < 0 ? 0 : uint16_t(aPort & 0xffff);
  PR_SetNetAddr(aLoopbackOnly ? PR_IpAddrLoopback : PR_IpAddrAny, PR_AF_INET, port, &addr);
  return InitWithAddress(&addr);
}

// Opens, joins and binds in that order. A failed join or bind goes through Close, which also
// clears mFD, so the call can be tried again.
NS_IMETHODIMP nsWebserverUDPSocket::InitWithAddress(const PRNetAddr* aAddr) {
  NS_ENSURE_ARG_POINTER(aAddr);
  {
    mozilla::MutexAutoLock hold(mLock);
    NS_ENSURE_TRUE(!mFD, NS_ERROR_ALREADY_INITIALIZED);
  }
  PRFileDesc* fd = PR_OpenUDPSocket(aAddr->raw.family);
  if (!fd) {
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "unable to create UDP socket");
    return NS_ERROR_FAILURE;
  }
  {
    mozilla::MutexAutoLock hold(mLock);
    // The descriptor was opened without the lock, so the earlier check may no longer hold; the
    // loser closes its own descriptor and leaves the stored one alone.
    if (mFD) {  // another thread bound it meanwhile
      PR_Close(fd);
      return NS_ERROR_ALREADY_INITIALIZED;
    }
    mFD = fd;
    mClosed = false;
  }

  if (mHasGroup) {
    if (mGroup.raw.family == aAddr->raw.family) {
      PRNetAddr group = mGroup;
      if (group.raw.family == PR_AF_INET6) group.ipv6.scope_id = aAddr->ipv6.scope_id;
      if (!JoinGroup(fd, group, *aAddr)) {
        vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                           "failed to join multicast group");
        Close();
        return NS_ERROR_FAILURE;
      }
    } else {
      mHasGroup = false;  // a group of the other family: a plain socket
    }
  }

  // Has to come before the bind to have an effect on it. Two adapters joined to the same group
  // bind the same group address and port, and the second bind would be refused without this
  // option.
  SetBoolOption(fd, PR_SockOpt_Reuseaddr, true);
  SetBoolOption(fd, PR_SockOpt_Nonblocking, false);

  // With a group the socket is bound to the group address, so mGroup must already carry the port;
  // the port in aAddr is not used for the bind then.
  if (PR_Bind(fd, mHasGroup ? &mGroup : aAddr) != PR_SUCCESS) {
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "failed to bind socket");
    Close();
    return NS_ERROR_FAILURE;
  }
  // Keeps the interface address even when the group was bound, because Send needs its scope id.
  mAddress = *aAddr;
  return NS_OK;
}

// May be called repeatedly and from several threads. The first call sets the mark and wakes the
// receive thread; whichever call takes the thread handle does the join.
NS_IMETHODIMP nsWebserverUDPSocket::Close() {
  PRThread* thread = nullptr;
  {
    mozilla::MutexAutoLock hold(mLock);
    if (!mClosed) {
      mClosed = true;
      // The receive thread's wait returns at once; it sees the mark and ends.
      if (mWakeEvent) PR_SetPollableEvent(mWakeEvent);
      CloseFDIfUnusedLocked();
    }
    // Taken even when the socket was already marked closed: a receive thread that ended by itself
    // sets the mark too, and its handle still has to be joined.
    thread = std::exchange(mThread, nullptr);
  }
  // Joined without mLock, because the ending thread takes that lock in ReceiveLoop and
  // FinishListening and would otherwise never finish.
  if (thread) JoinReceiveThread(thread);
  return NS_OK;
}

void nsWebserverUDPSocket::JoinReceiveThread(PRThread* aThread) {
  if (aThread == PR_GetCurrentThread()) {
    // The receive thread dropped the last reference: it cannot join itself,
    // so another thread does once it has ended.
    nsresult rv = NS_DispatchToMainThread(NS_NewRunnableFunction(
        "nsWebserverUDPSocket::Join", [aThread] { PR_JoinThread(aThread); }));
    if (NS_FAILED(rv))
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                         "cannot join the thread");
    return;
  }
  if (PR_JoinThread(aThread) != PR_SUCCESS)
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "cannot join the thread");
}

// The caller must hold mLock. With the receive thread and one Send active the count is 2, so Close
// leaves the descriptor open and whichever of them finishes last closes it.
void nsWebserverUDPSocket::CloseFDIfUnusedLocked() {
  if (mClosed && mFDUsers == 0 && mFD) {
    PR_Close(mFD);
    mFD = nullptr;
  }
}

// The calling thread must process events, as packets and the stop notification are dispatched to
// it.
NS_IMETHODIMP nsWebserverUDPSocket::AsyncListen(nsIWebserverUDPSocketListener* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  nsCOMPtr<nsIThread> current;
  nsresult rv = NS_GetCurrentThread(getter_AddRefs(current));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    mozilla::MutexAutoLock hold(mLock);
    NS_ENSURE_TRUE(mFD, NS_ERROR_NOT_INITIALIZED);
    // One listening run at a time. After a run that ended by itself mThread is still set, so Close
    // has to come before anything else.
    NS_ENSURE_TRUE(mListener == nullptr && !mThread, NS_ERROR_IN_PROGRESS);
    if (!mWakeEvent) mWakeEvent = PR_NewPollableEvent();
    if (!mWakeEvent) return NS_ERROR_OUT_OF_MEMORY;
    mListener = aListener;
    mTarget = current;
    mClosed = false;
    // The receive thread's use of the descriptor, counted before it starts
    // so that a Close racing with the start cannot close it under the
    // thread.
    ++mFDUsers;
  }
  // The thread's reference to the socket, handed over in ReceiveThreadFunc.
  AddRef();
  PRThread* thread = PR_CreateThread(PR_USER_THREAD, ReceiveThreadFunc, this, PR_PRIORITY_HIGH,
                                     PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, kReceiveThreadStackSize);
  if (!thread) {
    {
      mozilla::MutexAutoLock hold(mLock);
      // No thread will run FinishListening, so its descriptor use and, below, its reference are
      // given back here. If a Close came in between, this also closes the descriptor.
      --mFDUsers;
      CloseFDIfUnusedLocked();
      // Not listening: a later AsyncListen may start the thread.
      mListener = nullptr;
      mTarget = nullptr;
    }
    Release();
    return NS_ERROR_RESOURCES_SPENT;
  }
  bool closedMeanwhile = false;
  {
    mozilla::MutexAutoLock hold(mLock);
    mThread = thread;
    closedMeanwhile = mClosed;
  }
  // A Close that came before the handle was stored woke the thread but
  // could not join it.
  if (closedMeanwhile) Close();
  return NS_OK;
}

void nsWebserverUDPSocket::ReceiveThreadFunc(void* aArg) {
  // Takes over the reference that AsyncListen added for this thread.
  RefPtr<nsWebserverUDPSocket> self(
      already_AddRefed<nsWebserverUDPSocket>(static_cast<nsWebserverUDPSocket*>(aArg)));
  PR_SetCurrentThreadName(kReceiveThreadName);
  self->ReceiveLoop();
  // Runs however ReceiveLoop ended, including its early return, because the use counted in
  // AsyncListen must be given back.
  self->FinishListening();
}

void nsWebserverUDPSocket::ReceiveLoop() {
  nsCOMPtr<nsIEventTarget> target;
  PRFileDesc* fd = nullptr;
  PRFileDesc* wakeEvent = nullptr;
  {
    mozilla::MutexAutoLock hold(mLock);
    target = mTarget;
    fd = mFD;                // kept open for this thread by its use count
    wakeEvent = mWakeEvent;  // destroyed only after this thread is joined
  }
  if (!target || !fd || !wakeEvent) return;
  // Lives on the thread's stack, so kReceiveThreadStackSize must leave room for kMaxDatagramSize.
  char buffer[kMaxDatagramSize];
  for (;;) {
    PRPollDesc polls[2] = {{fd, PR_POLL_READ, 0}, {wakeEvent, PR_POLL_READ, 0}};
    int32_t ready = PR_Poll(polls, 2, PR_INTERVAL_NO_TIMEOUT);
    {
      mozilla::MutexAutoLock hold(mLock);
      // Tested before the poll result is looked at, so a requested close ends the loop without
      // setting an error status.
      if (mClosed) return;
    }
    if (ready < 0 || (polls[0].out_flags & (PR_POLL_ERR | PR_POLL_NVAL))) {
      // Needs no lock: FinishListening reads mStatus later on this same thread.
      mStatus = NS_ERROR_UNEXPECTED;
      return;
    }
    if (!(polls[0].out_flags & PR_POLL_READ)) continue;
    PRNetAddr from;
    std::memset(&from, 0, sizeof from);
    int32_t received = PR_RecvFrom(fd, buffer, sizeof buffer, 0, &from, PR_INTERVAL_NO_WAIT);
    // Only negative values are errors. An empty datagram gives 0 and is delivered as a message
    // without data.
    if (received < 0) {
      if (PR_GetError() == PR_WOULD_BLOCK_ERROR) continue;  // a spurious wake-up
      mStatus = NS_ERROR_UNEXPECTED;
      return;
    }
    nsCOMPtr<nsIOutputStream> reply = new nsWebserverUDPSocketOutputStream(this, &from);
    // The substring only points into buffer, which the next datagram overwrites, so the message
    // has to hold its own copy before the loop goes on.
    nsCOMPtr<nsIWebserverUDPMessage> message =
        new nsWebserverUDPMessage(&from, reply, nsDependentCSubstring(buffer, uint32_t(received)));
    target->Dispatch(new DeliverPacketJob(this, message), NS_DISPATCH_NORMAL);
  }
}

// Runs on the listener's thread. The listener is copied under the lock and called without it, so
// that it may call Send or Close on this socket. Once FinishListening has cleared the listener, a
// packet still waiting is dropped and the socket closed instead.
nsresult nsWebserverUDPSocket::DeliverPacket(nsIWebserverUDPSocket* aSocket,
                                             nsIWebserverUDPMessage* aMessage) {
  nsCOMPtr<nsIWebserverUDPSocketListener> listener;
  {
    mozilla::MutexAutoLock hold(mLock);
    listener = mListener;
  }
  if (!listener) return Close();
  return listener->OnPacketReceived(aSocket, aMessage);
}

void nsWebserverUDPSocket::FinishListening() {
  bool wasClosed = false;
  nsCOMPtr<nsIWebserverUDPSocketListener> listener;
  nsCOMPtr<nsIEventTarget> target;
  {
    mozilla::MutexAutoLock hold(mLock);
    // Read before the mark is set, to tell a requested close from a loop that failed: the first
    // reports NS_OK, the second the status left by ReceiveLoop, such as NS_ERROR_UNEXPECTED after
    // a poll error.
    wasClosed = mClosed;
    mClosed = true;
    --mFDUsers;
    CloseFDIfUnusedLocked();
    listener = mListener;
    target = mTarget;
  }
  if (listener && target) {
    nsresult status = wasClosed ? NS_OK : mStatus;
    RefPtr<nsWebserverUDPSocket> self = this;
    nsCOMPtr<nsIRunnable> stop = NS_NewRunnableFunction(
        "nsWebserverUDPSocket::OnStopListening",
        [listener, self, status] { listener->OnStopListening(self, status); });
    // Dispatched to the same target as the packets and after them, so the stop notification is
    // queued behind every datagram already received.
    target->Dispatch(stop, NS_DISPATCH_NORMAL);
  }
  mozilla::MutexAutoLock hold(mLock);
  mListener = nullptr;
}

// Lends the descriptor for one operation. Each non-null result must be matched by one
// ReleaseFD_Locked, or the descriptor stays open after Close; null means closed or not
// initialised, with nothing to give back.
PRFileDesc* nsWebserverUDPSocket::AcquireFD() {
  mozilla::MutexAutoLock hold(mLock);
  if (mClosed || !mFD) return nullptr;
  ++mFDUsers;
  return mFD;
}

// Takes mLock itself, so the caller must not hold it.
void nsWebserverUDPSocket::ReleaseFD_Locked() {
  mozilla::MutexAutoLock hold(mLock);
  --mFDUsers;
  CloseFDIfUnusedLocked();
}

// Converts the port from the network byte order kept in mAddress to host order.
NS_IMETHODIMP nsWebserverUDPSocket::GetPort(int32_t* aPort) {
  NS_ENSURE_ARG_POINTER(aPort);
  *aPort = PR_ntohs(PR_NetAddrInetPort(&mAddress));
  return NS_OK;
}

NS_IMETHODIMP nsWebserverUDPSocket::GetAddress(PRNetAddr* aAddr) {
  NS_ENSURE_ARG_POINTER(aAddr);
  *aAddr = mAddress;
  return NS_OK;
}

// Sends one datagram without waiting. The host must be a numeric address, since PR_StringToNetAddr
// does no name lookup.
NS_IMETHODIMP nsWebserverUDPSocket::Send(const nsACString& aHost, uint16_t aPort,
                                         const uint8_t* aData, uint32_t aLength,
                                         uint32_t* aWritten) {
  NS_ENSURE_ARG_POINTER(aWritten);
  *aWritten = 0;
  // A null aData is accepted only with length 0, which sends an empty datagram.
  NS_ENSURE_TRUE(aData || aLength == 0, NS_ERROR_INVALID_ARG);
  PRNetAddr destination;
  nsCString host(aHost);
  if (PR_StringToNetAddr(host.get(), &destination) != PR_SUCCESS) return NS_ERROR_FAILURE;
  // aPort is already in network byte order.
  if (destination.raw.family == PR_AF_INET6) {
    destination.ipv6.port = aPort;
    // A link-local destination is ambiguous without an interface, so the reply leaves through the
    // one this socket belongs to.
    if (mIPv6) destination.ipv6.scope_id = mAddress.ipv6.scope_id;
  } else {
    destination.inet.port = aPort;
  }
  PRFileDesc* fd = AcquireFD();
  NS_ENSURE_TRUE(fd, NS_ERROR_FAILURE);
  int32_t sent = PR_SendTo(fd, aData, int32_t(aLength), 0, &destination, PR_INTERVAL_NO_WAIT);
  ReleaseFD_Locked();
  // A short send counts as a failure and leaves the written count at 0: with 100 bytes asked and
  // 60 sent the caller sees an error, not 60.
  if (sent < 0 || uint32_t(sent) < aLength) return NS_ERROR_FAILURE;
  *aWritten = uint32_t(sent);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverUDPSocket::ReservedOperation() { return NS_ERROR_NOT_IMPLEMENTED; }

// nsWebserverUDPMessage

NS_IMPL_ISUPPORTS(nsWebserverUDPMessage, nsIWebserverUDPMessage)

nsWebserverUDPMessage::nsWebserverUDPMessage(const PRNetAddr* aFrom, nsIOutputStream* aStream,
                                             const nsACString& aData)
    : mFrom(*aFrom), mStream(aStream), mData(aData) {}

NS_IMETHODIMP nsWebserverUDPMessage::GetFromAddr(PRNetAddr* aFromAddr) {
  NS_ENSURE_TRUE(aFromAddr, NS_ERROR_INVALID_ARG);
  *aFromAddr = mFrom;
  return NS_OK;
}

// Fills the caller's string and leaves the message unchanged, so it can be read more than once.
NS_IMETHODIMP nsWebserverUDPMessage::GetData(nsACString& aData) {
  aData.Assign(mData);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverUDPMessage::GetOutputStream(nsIOutputStream** aOutputStream) {
  NS_ENSURE_TRUE(aOutputStream, NS_ERROR_INVALID_ARG);
  // The local pointer adds a reference that forget passes to the caller, while the message keeps
  // its own.
  nsCOMPtr<nsIOutputStream> stream = mStream;
  stream.forget(aOutputStream);
  return NS_OK;
}
