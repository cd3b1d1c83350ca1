/*
 * Runs a listening socket, plain or TLS, and the thread that accepts on it. The Init methods end
 * in InitWithAddress, which binds, listens and, for a secure socket, prepares the TLS model;
 * AsyncListen then starts the thread running AcceptLoop. An accepted descriptor travels in an
 * AcceptJob to the delivery target, where OnSocketAccepted adds TLS, wraps it in a transport and
 * passes that to the listener. Close signals the thread and joins it, while the thread itself
 * closes the descriptors and posts the end of listening. mLock and mRetryWait coordinate the two
 * sides.
 */
#include "transport/nsWebserverSocket.h"

#include <prerror.h>
#include <prnetdb.h>
#include <ssl.h>

#include <algorithm>
#include <utility>

#include "Log4Sequence.h"
#include "mozilla/RefPtr.h"
#include "nsIFile.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsThreadUtils.h"
#include "transport/nsWebserverSocketKeepAlive.h"
#include "transport/nsWebserverSocketTransport.h"
#include "vemto/Clock.h"
#include "vemto/FailureCodes.h"

namespace {

// The host's preference service.
const nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

constexpr const char* kSocketTimeoutPref = "vemto.webserver.socket-timeout";
// A local socket's path must leave room for its terminating zero.
constexpr size_t kLocalPathLimit = 104;

// Back-off after a passing accept failure, doubled up to the longest.
const PRIntervalTime kShortestBackoff = PR_MillisecondsToInterval(10);
// Successive failures thus wait about 10, 20, 40, 80, 160, 320 and 640 ms, then 1000 ms each time.
const PRIntervalTime kLongestBackoff = PR_MillisecondsToInterval(1000);

// Failures of one pending connection or of the process's resources: the
// listening socket itself is fine, so accepting goes on after a pause.
bool IsPassingAcceptError(PRErrorCode code) {
  // An error missing from this list makes AcceptLoop stop listening with NS_ERROR_UNEXPECTED, so
  // add one only if the listening socket survives it.
  switch (code) {
    case PR_CONNECT_ABORTED_ERROR:
    case PR_CONNECT_RESET_ERROR:
    case PR_PROC_DESC_TABLE_FULL_ERROR:
    case PR_SYS_DESC_TABLE_FULL_ERROR:
    case PR_INSUFFICIENT_RESOURCES_ERROR:
    case PR_OUT_OF_MEMORY_ERROR:
    case PR_PENDING_INTERRUPT_ERROR:
    case PR_NETWORK_UNREACHABLE_ERROR:
    case PR_HOST_UNREACHABLE_ERROR:
    case PR_NETWORK_DOWN_ERROR:
    case PR_CONNECT_TIMEOUT_ERROR:
      return true;
    default:
      return false;
  }
}

// PRSocketOptionData holds a union, so the member written must match the option. Options without a
// case are ignored, and a refused setting is not reported.
void SetBoolOption(PRFileDesc* fd, PRSockOption option, bool value) {
  PRSocketOptionData data;
  data.option = option;
  switch (option) {
    case PR_SockOpt_Reuseaddr:
      data.value.reuse_addr = value;
      break;
    case PR_SockOpt_Nonblocking:
      data.value.non_blocking = value;
      break;
    case PR_SockOpt_NoDelay:
      data.value.no_delay = value;
      break;
    default:
      return;
  }
  PR_SetSocketOption(fd, &data);
}

// Carries one accepted descriptor to the delivery target. A job that never
// runs (its target refused it or was shut down) closes the descriptor.
class AcceptJob final : public mozilla::Runnable {
 public:
  // Owns fd from here on, whatever becomes of the job.
  AcceptJob(nsWebserverSocket* socket, PRFileDesc* fd, const PRNetAddr& clientAddr)
      : mozilla::Runnable("nsWebserverSocket::AcceptJob"),
        mSocket(socket),
        mFD(fd),
        mClientAddr(clientAddr) {}

  NS_IMETHOD Run() override {
    // mFD is emptied before the call, because OnSocketAccepted takes over the descriptor and the
    // destructor must not close it a second time.
    mSocket->OnSocketAccepted(std::exchange(mFD, nullptr), mClientAddr);
    return NS_OK;
  }

 private:
  // Runs on whichever thread drops the last reference, after Run or without it. That makes it the
  // one place where the PostAccepted count is taken back, and mSocket still holds the socket alive
  // for it.
  ~AcceptJob() override {
    if (mFD) PR_Close(mFD);
    mSocket->AcceptLanded();
  }

  RefPtr<nsWebserverSocket> mSocket;
  PRFileDesc* mFD;
  PRNetAddr mClientAddr;
};

// Tells the listener on the delivery target that accepting has ended and why. Its references keep
// both socket and listener alive until then.
class StopJob final : public mozilla::Runnable {
 public:
  StopJob(nsWebserverSocket* socket, nsIServerSocketListener* listener, nsresult condition)
      : mozilla::Runnable("nsWebserverSocket::StopJob"),
        mSocket(socket),
        mListener(listener),
        mCondition(condition) {}

  NS_IMETHOD Run() override {
    mListener->OnStopListening(mSocket, mCondition);
    return NS_OK;
  }

 private:
  RefPtr<nsWebserverSocket> mSocket;
  nsCOMPtr<nsIServerSocketListener> mListener;
  nsresult mCondition;
};

}  // namespace

NS_IMPL_ISUPPORTS(nsWebserverSocket, nsIServerSocket)

nsWebserverSocket::nsWebserverSocket(bool secure, CERTCertificate* cert, bool includeRoot,
                                     CERTCertificate* additionalCert)
    : mLock("nsWebserverSocket.mLock"),
      mRetryWait(mLock, "nsWebserverSocket.mRetryWait"),
      mSecure(secure),
      mCert(cert),
      mIncludeRoot(includeRoot),
      mAdditionalCert(additionalCert) {}

// The accept thread holds a reference while it works, so either no thread is accepting any more or
// this is that thread's own final Release. Close still has to join a thread that ended by itself
// after a failure.
nsWebserverSocket::~nsWebserverSocket() {
  Close();
  // Flushed while mLogger is still set, as TellAcceptFailures writes through it.
  mAcceptFailures.Flush();
  mLogger = nullptr;
  mTarget = nullptr;
  mListener = nullptr;
  {
    mozilla::MutexAutoLock guard(mLock);
    CloseDescriptorsLocked();
  }
  // Kept open until now so that Close can signal it for as long as the object exists.
  if (mWakeEvent) PR_DestroyPollableEvent(mWakeEvent);
}

// The caller holds mLock. Both members are nulled as they are closed, so a repeated call does
// nothing, and OnSocketAccepted can tell from a null mModelFD that the model is gone.
void nsWebserverSocket::CloseDescriptorsLocked() {
  if (mFD) PR_Close(std::exchange(mFD, nullptr));
  if (mModelFD) PR_Close(std::exchange(mModelFD, nullptr));
}

// --- binding ----------------------------------------------------------------

NS_IMETHODIMP nsWebserverSocket::Init(int32_t port, bool loopbackOnly, int32_t backLog) {
  return InitSpecialConnection(port, loopbackOnly ? nsIServerSocket::LoopbackOnly : 0, backLog);
}

// A negative port becomes 0, which lets the system pick a free one; GetPort tells which. Without
// LoopbackOnly the socket listens on all IPv4 interfaces.
NS_IMETHODIMP nsWebserverSocket::InitSpecialConnection(int32_t port, uint32_t flags,
                                                       int32_t backLog) {
  mKeepWhenOffline = (flags & nsIServerSocket::KeepWhenOffline) != 0;
  PRNetAddr address;
  PR_SetNetAddr((flags & nsIServerSocket::LoopbackOnly) ? PR_IpAddrLoopback : PR_IpAddrAny,
                PR_AF_INET, PRUint16(std::max(port, 0) & 0xFFFF), &address);
  return InitWithAddress(&address, backLog);
}

// Every failure after the socket is opened goes through Close, which finds no accept thread here
// and closes the descriptors at once.
NS_IMETHODIMP nsWebserverSocket::InitWithAddress(const PRNetAddr* address, int32_t backLog) {
  NS_ENSURE_ARG_POINTER(address);
  NS_ENSURE_TRUE(!mFD && !mModelFD, NS_ERROR_ALREADY_INITIALIZED);

  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  int32_t timeout = kDefaultSocketTimeout;
  // The default is put back in case the failed call touched the value. A preference of 0 or less
  // leaves keep-alive unset.
  if (NS_FAILED(prefs->GetIntPref(kSocketTimeoutPref, &timeout))) timeout = kDefaultSocketTimeout;

  mLogger = vemto::logservice::GetLogger("webserver");

  PRFileDesc* fd = PR_OpenTCPSocket(address->raw.family);
  if (!fd) {
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "unable to create server socket");
    return NS_ERROR_FAILURE;
  }
  {
    mozilla::MutexAutoLock guard(mLock);
    mFD = fd;
  }

  bool isTcp = address->raw.family != PR_AF_LOCAL;
  // Must come before PR_Bind: it allows binding to a port on which connections of an earlier run
  // still linger.
  SetBoolOption(fd, PR_SockOpt_Reuseaddr, true);
  SetBoolOption(fd, PR_SockOpt_Nonblocking, false);
  if (isTcp) {
    SetBoolOption(fd, PR_SockOpt_NoDelay, true);
    // A refused setting is logged; the listener still works without it.
    if (timeout > 0) vemto::webserver::ApplyKeepAlive(fd, timeout, mLogger);
  }

  if (PR_Bind(fd, address) != PR_SUCCESS) {
    // Not logged here: the listener's owner names the listener with it.
    const PRErrorCode error = PR_GetError();
    // The error code is saved above first, since closing the descriptor may replace the thread's
    // last NSPR error.
    Close();
    if (error == PR_ADDRESS_IN_USE_ERROR) return NS_ERROR_SOCKET_ADDRESS_IN_USE;
    if (error == PR_NO_ACCESS_RIGHTS_ERROR) return NS_ERROR_PORT_ACCESS_NOT_ALLOWED;
    return NS_ERROR_FAILURE;
  }
  // Only a negative backlog selects the default; 0 is passed on as it is.
  if (PR_Listen(fd, backLog < 0 ? kDefaultBacklog : backLog) != PR_SUCCESS) {
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "cannot listen on socket");
    Close();
    return NS_ERROR_FAILURE;
  }
  // Asks for the address really bound, so that a request for port 0 leaves the chosen port in
  // mAddress.
  if (PR_GetSockName(fd, &mAddress) != PR_SUCCESS) {
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "cannot get socket name");
    Close();
    return NS_ERROR_FAILURE;
  }
  // AsyncListen refuses a secure socket without a model, so failing here leaves nothing half set
  // up.
  if (mSecure && NS_FAILED(InitSocketModel())) {
    Close();
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocket::InitWithFilename(nsIFile* file, uint32_t permissions,
                                                  int32_t backLog) {
  NS_ENSURE_ARG_POINTER(file);
  nsCString path;
  nsresult rv = file->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  // A path of 103 bytes still fits with its zero; one of 104 is refused.
  if (path.Length() >= kLocalPathLimit) return NS_ERROR_FILE_NAME_TOO_LONG;

  PRNetAddr address;
  memset(&address, 0, sizeof address);
  address.local.family = PR_AF_LOCAL;
  // The terminating zero is not copied: it comes from the memset above.
  memcpy(address.local.path, path.get(), path.Length());
  rv = InitWithAddress(&address, backLog);
  if (NS_FAILED(rv)) return rv;
  // Permissions can only follow the bind, which is what creates the socket's file.
  return file->SetPermissions(permissions);
}

// --- listening ----------------------------------------------------------------

NS_IMETHODIMP nsWebserverSocket::AsyncListen(nsIServerSocketListener* listener) {
  NS_ENSURE_ARG_POINTER(listener);
  NS_ENSURE_TRUE(mFD, NS_ERROR_NOT_INITIALIZED);
  if (mSecure) NS_ENSURE_TRUE(mModelFD, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(mListener == nullptr && !mThread, NS_ERROR_IN_PROGRESS);

  nsCOMPtr<nsIThread> current;
  nsresult rv = NS_GetCurrentThread(getter_AddRefs(current));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    mozilla::MutexAutoLock guard(mLock);
    mListener = listener;
    // The calling thread receives the jobs unless SetDeliveryTarget names another target, so it
    // must process events.
    mTarget = current;
    mClosing = false;
    if (!mWakeEvent) mWakeEvent = PR_NewPollableEvent();
    if (!mWakeEvent) return NS_ERROR_OUT_OF_MEMORY;
  }

  // The accept thread holds its own reference for its whole life.
  AddRef();
  // Joinable, because Close waits for the thread with PR_JoinThread.
  PRThread* thread = PR_CreateThread(PR_USER_THREAD, ThreadAcceptFunc, this, PR_PRIORITY_HIGH,
                                     PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, kAcceptThreadStackSize);
  if (!thread) {
    // Gives back the reference meant for the thread, which EndAcceptThread would otherwise have
    // released.
    Release();
    // Not listening: a later AsyncListen may start the thread.
    mozilla::MutexAutoLock guard(mLock);
    mListener = nullptr;
    mTarget = nullptr;
    return NS_ERROR_RESOURCES_SPENT;
  }
  mozilla::MutexAutoLock guard(mLock);
  mThread = thread;
  return NS_OK;
}

// PostAccepted reads the target anew for each connection, so a change applies from the next one
// accepted; jobs already posted stay where they are.
void nsWebserverSocket::SetDeliveryTarget(nsIEventTarget* target) {
  mozilla::MutexAutoLock guard(mLock);
  mTarget = target;
}

void nsWebserverSocket::ThreadAcceptFunc(void* arg) {
  static_cast<nsWebserverSocket*>(arg)->AcceptLoop();
}

bool nsWebserverSocket::IsClosing() {
  mozilla::MutexAutoLock guard(mLock);
  return mClosing;
}

// Pauses the accept thread and returns true if it must end. The remaining time is worked out again
// after each wake-up, because AcceptLanded notifies the same condition: woken after 30 of 80 ms,
// it waits another 50. The unsigned difference stays right when the interval clock wraps.
bool nsWebserverSocket::WaitBeforeRetry(PRIntervalTime backoff) {
  mozilla::MutexAutoLock guard(mLock);
  PRIntervalTime start = vemto::clock::IntervalNow();
  while (!mClosing) {
    PRIntervalTime elapsed = vemto::clock::IntervalNow() - start;
    if (elapsed >= backoff) break;
    mRetryWait.Wait(backoff - elapsed);
  }
  return mClosing;
}

// Holds back accepting while kAcceptsInFlight jobs are undelivered, so a slow target cannot pile
// up open descriptors. Further connections wait in the system's backlog. Returns true if the
// thread must end.
bool nsWebserverSocket::WaitForRoom() {
  mozilla::MutexAutoLock guard(mLock);
  while (!mClosing && mInFlight >= kAcceptsInFlight) mRetryWait.Wait();
  return mClosing;
}

// Called from the AcceptJob destructor, after the descriptor was handed over or closed, so a place
// becomes free only when the job is done with it.
void nsWebserverSocket::AcceptLanded() {
  mozilla::MutexAutoLock guard(mLock);
  --mInFlight;
  mRetryWait.NotifyAll();
}

// Body of the accept thread. Each way out of the loop leads to EndAcceptThread, which must run
// exactly once to close the descriptors and release the thread's reference.
void nsWebserverSocket::AcceptLoop() {
  PRFileDesc* listenFD = nullptr;
  PRFileDesc* wakeEvent = nullptr;
  bool hasTarget = false;
  {
    mozilla::MutexAutoLock guard(mLock);
    listenFD = mFD;
    wakeEvent = mWakeEvent;
    hasTarget = mTarget != nullptr;
  }
  // mFD and mWakeEvent stay open until EndAcceptThread: Close only signals.
  PRIntervalTime backoff = kShortestBackoff;
  while (listenFD && wakeEvent && hasTarget) {
    if (WaitForRoom()) break;
    PRPollDesc polls[2] = {{listenFD, PR_POLL_READ, 0}, {wakeEvent, PR_POLL_READ, 0}};
    // The accept failures' minute ends here: their events come when the
    // process has no descriptor to spare, and the line is this thread's.
    const int64_t minuteLeft = mAcceptFailures.TellIfMinuteEnded();
    // A negative value means no minute is running, so the poll waits for a connection or the wake
    // event alone. The extra millisecond keeps the poll from returning just short of the minute's
    // end and going round again.
    const PRIntervalTime timeout = minuteLeft < 0
                                       ? PR_INTERVAL_NO_TIMEOUT
                                       : PR_MillisecondsToInterval(uint32_t(minuteLeft) + 1);
    int32_t ready = PR_Poll(polls, 2, timeout);
    // Asked before the poll result is looked at: Close sets mClosing before it signals the wake
    // event, so a wake-up by Close ends the loop here.
    if (IsClosing()) break;
    if (ready == 0) continue;  // the minute's end
    if (ready < 0) {
      if (WaitBeforeRetry(backoff)) break;
      backoff = std::min<PRIntervalTime>(backoff * 2, kLongestBackoff);
      continue;
    }
    if (!(polls[0].out_flags & PR_POLL_READ)) {
      if (polls[0].out_flags & (PR_POLL_ERR | PR_POLL_NVAL | PR_POLL_HUP)) {
        LOG4_WARN(mLogger, "PR_Accept failed");
        // The guard goes out of scope with the break, which leaves mLock free for EndAcceptThread.
        mozilla::MutexAutoLock guard(mLock);
        mCondition = NS_ERROR_UNEXPECTED;
        break;
      }
      continue;
    }

    PRNetAddr clientAddr;
    // The poll has already waited, so this must not: a client that gave up in between would
    // otherwise block the thread where the wake event cannot reach it.
    PRFileDesc* accepted = PR_Accept(listenFD, &clientAddr, PR_INTERVAL_NO_WAIT);
    // Close may have come during the accept; a connection taken by then is closed rather than
    // delivered.
    if (IsClosing()) {
      if (accepted) PR_Close(accepted);
      break;
    }
    if (accepted) {
      // One success ends the series of failures, and the next one starts again at the shortest
      // pause.
      backoff = kShortestBackoff;
      PostAccepted(accepted, clientAddr);
      continue;
    }
    PRErrorCode error = PR_GetError();
    if (error == PR_WOULD_BLOCK_ERROR || error == PR_IO_TIMEOUT_ERROR) {
      continue;  // the pending connection went away before it was taken
    }
    if (!IsPassingAcceptError(error)) {
      LOG4_WARN(mLogger, "PR_Accept failed");
      mozilla::MutexAutoLock guard(mLock);
      mCondition = NS_ERROR_UNEXPECTED;
      break;
    }
    // Counted instead of logged one by one, since a lack of descriptors can fail many times in a
    // row.
    mAcceptFailures.Count(PR_ErrorToName(error));
    if (WaitBeforeRetry(backoff)) break;
    backoff = std::min<PRIntervalTime>(backoff * 2, kLongestBackoff);
  }
  EndAcceptThread();
}

void nsWebserverSocket::TellAcceptFailures(uint64_t aFailed, const char* aLast) {
  LOG4_WARN(mLogger, "PR_Accept failed %llu times (the last %s); accepting goes on",
            static_cast<unsigned long long>(aFailed), aLast);
}

// Takes over fd. With no target, or one that refuses the job, the job's destructor closes the
// descriptor and takes back the count.
void nsWebserverSocket::PostAccepted(PRFileDesc* fd, const PRNetAddr& clientAddr) {
  nsCOMPtr<nsIEventTarget> target;
  {
    mozilla::MutexAutoLock guard(mLock);
    target = mTarget;
    // Counted before Dispatch, as the job may run and land on another thread before that call
    // returns.
    ++mInFlight;  // until the job lands (AcceptLanded)
  }
  // Created and dispatched outside the lock: a refused job is destroyed in this function, and its
  // destructor takes mLock through AcceptLanded.
  RefPtr<AcceptJob> job = new AcceptJob(this, fd, clientAddr);
  // A job its target refuses closes its descriptor when released.
  nsresult rv = target ? target->Dispatch(job, NS_DISPATCH_NORMAL) : NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(rv)) LOG4_WARN(mLogger, "cannot deliver an accepted connection");
}

// The accept thread's last act. It has stopped polling, so the descriptors can be closed, and the
// condition it left with goes to the listener through the target.
void nsWebserverSocket::EndAcceptThread() {
  nsCOMPtr<nsIServerSocketListener> listener;
  nsCOMPtr<nsIEventTarget> target;
  nsresult condition;
  {
    mozilla::MutexAutoLock guard(mLock);
    CloseDescriptorsLocked();
    listener = mListener;
    target = mTarget;
    condition = mCondition;
  }
  if (listener && target) {
    RefPtr<StopJob> job = new StopJob(this, listener, condition);
    if (NS_FAILED(target->Dispatch(job, NS_DISPATCH_NORMAL))) {
      LOG4_WARN(mLogger, "cannot deliver the end of listening");
    }
  }
  {
    mozilla::MutexAutoLock guard(mLock);
    // AcceptJobs that run after this find no listener and close their descriptors.
    mListener = nullptr;
  }
  // This may delete the object, so nothing after it may touch a member.
  Release();
}

// --- accepted connections -----------------------------------------------------

nsresult nsWebserverSocket::OnSocketAccepted(PRFileDesc* fd, PRNetAddr clientAddr) {
  {
    mozilla::MutexAutoLock guard(mLock);
    // The job may have waited in the target's queue while the socket was closing.
    if (!mListener || mClosing) {
      PR_Close(fd);
      return NS_OK;
    }
    // Under the lock: the model is closed with the listening socket.
    if (mSecure && (!mModelFD || !SSL_ImportFD(mModelFD, fd))) {
      PR_Close(fd);
      LOG4_WARN(mLogger, "SSL_ImportFD error");
      return NS_ERROR_FAILURE;
    }
  }
  // Makes the imported connection take the server's side of a new handshake. It concerns this
  // descriptor alone and needs no lock.
  if (mSecure && SSL_ResetHandshake(fd, PR_TRUE) != SECSuccess) {
    LOG4_WARN(mLogger, "SSL_ResetHandshake error");
    PR_Close(fd);
    return NS_ERROR_FAILURE;
  }

  RefPtr<nsWebserverSocketTransport> transport = new nsWebserverSocketTransport(mSecure);
  nsresult rv = transport->InitWithConnectedSocket(fd, &clientAddr);
  if (NS_FAILED(rv)) {
    {
      mozilla::MutexAutoLock guard(mLock);
      mCondition = rv;
    }
    PR_Close(fd);
    return Close();
  }

  nsCOMPtr<nsIServerSocketListener> listener;
  {
    mozilla::MutexAutoLock guard(mLock);
    // Read again because the accept thread may have ended since the check above. The local
    // reference keeps the listener alive for the call, which is made without mLock so that the
    // listener may call Close from it.
    listener = mListener;
  }
  if (!listener) {
    // Closing meanwhile: releasing the transport closes the connection.
    return Close();
  }
  return listener->OnSocketAccepted(this, transport);
}

// --- closing ------------------------------------------------------------------

NS_IMETHODIMP nsWebserverSocket::Close() {
  PRThread* thread = nullptr;
  {
    mozilla::MutexAutoLock guard(mLock);
    mClosing = true;
    // Taken out under the lock, so that at most one caller joins the thread.
    thread = std::exchange(mThread, nullptr);
    if (thread) {
      // The accept thread closes the descriptors itself once it has left
      // them; closing them under it would free what it still polls.
      if (mWakeEvent) PR_SetPollableEvent(mWakeEvent);
      mRetryWait.NotifyAll();
    } else {
      CloseDescriptorsLocked();
    }
  }
  // The lock is released before the join, because the accept thread needs it in IsClosing and
  // EndAcceptThread to finish.
  if (!thread) return NS_OK;
  // A thread cannot join itself.
  if (thread == PR_GetCurrentThread()) {
    // The last reference went on the accept thread itself; it is ending.
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "cannot join the thread");
    return NS_OK;
  }
  if (PR_JoinThread(thread) != PR_SUCCESS) {
    vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                       "cannot join the thread");
  }
  return NS_OK;
}

// --- addresses ------------------------------------------------------------------

NS_IMETHODIMP nsWebserverSocket::GetPort(int32_t* port) {
  // Gives the port in host byte order, and 0 for a local socket, which has none.
  NS_ENSURE_ARG_POINTER(port);
  *port = mAddress.raw.family == PR_AF_INET || mAddress.raw.family == PR_AF_INET6
              ? PR_ntohs(PR_NetAddrInetPort(&mAddress))
              : 0;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverSocket::GetAddress(PRNetAddr* address) {
  // Copies the address recorded when the socket was bound, which stays readable after Close.
  NS_ENSURE_ARG_POINTER(address);
  *address = mAddress;
  return NS_OK;
}
