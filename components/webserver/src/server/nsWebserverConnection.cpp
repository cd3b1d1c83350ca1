// From an accepted connection or a received datagram to its provider: the
// server's accept or packet notification finds the provider of the listening
// port, places a job on a pooled worker, and the job serves it there.
#include <optional>
#include <utility>

#include "Log4Sequence.h"
#include "idle/IdlePoller.h"
#include "nsIServerSocket.h"
#include "nsIWebserverInputStream.h"
#include "nsIWebserverOutputStream.h"
#include "nsThreadUtils.h"
#include "server/nsWebserver.h"
#include "server/nsWebserverProviderData.h"
#include "server/nsWebserverRunnable.h"
#include "server/nsWebserverTCPData.h"
#include "server/nsWebserverThreadData.h"
#include "transport/AfterAnswer.h"
#include "udp/nsWebserverUDPProviderData.h"
#include "udp/nsWebserverUDPProviders.h"

namespace {

// Failed preconditions of the job go to their own logger, so that a busy
// server's per-connection problems can be silenced apart from the rest.
#define RUNNABLE_ENSURE_SUCCESS(rv_)                                                        \
  do {                                                                                      \
    if (NS_FAILED(rv_)) {                                                                   \
      nsCOMPtr<nsILog4Logger> logger_ = vemto::logservice::GetLogger("webserver.runnable"); \
      LOG4_WARN(logger_, "'NS_ENSURE_SUCCESS(rv, rv) failed'");                             \
      return rv_;                                                                           \
    }                                                                                       \
  } while (0)

// How many workers one connection may try before it is given up.
constexpr int kPlacementAttempts = 3;

}  // namespace

// --- the job --------------------------------------------------------------------

NS_IMPL_ISUPPORTS(nsWebserverRunnable, nsIRunnable)

nsWebserverRunnable::nsWebserverRunnable(nsWebserver* aServer, const nsACString& aEntry,
                                         nsIWebserverProvider* aProvider, bool aSecure,
                                         nsISocketTransport* aTransport)
    : mServer(aServer),
      mEntry(aEntry),
      mSecure(aSecure),
      mProvider(aProvider),
      mLock("nsWebserverRunnable::mLock"),
      mTransport(aTransport),
      mPollable(do_QueryInterface(aTransport)) {
  mServer->ConnectionOpened();
}

nsWebserverRunnable::nsWebserverRunnable(nsWebserver* aServer, const nsACString& aEntry,
                                         nsIWebserverUDPProvider* aUDPProvider,
                                         nsIWebserverUDPSocket* aSocket,
                                         nsIWebserverUDPMessage* aMessage)
    : mServer(aServer),
      mEntry(aEntry),
      mSecure(false),
      mLock("nsWebserverRunnable::mLock"),
      mUDPProvider(aUDPProvider),
      mUDPSocket(aSocket),
      mMessage(aMessage) {}

nsWebserverRunnable::~nsWebserverRunnable() {
  CloseConnection();
  if (!mMessage) mServer->ConnectionEnded();
}

void nsWebserverRunnable::CloseConnection(nsresult aReason) {
  nsCOMPtr<nsISocketTransport> transport;
  {
    mozilla::MutexAutoLock guard(mLock);
    transport = std::move(mTransport);
  }
  if (transport) transport->Close(aReason);
}

nsCOMPtr<nsISocketTransport> nsWebserverRunnable::TakeTransportRef() {
  mozilla::MutexAutoLock guard(mLock);
  return mTransport;
}

NS_IMETHODIMP nsWebserverRunnable::Run() {
  // Posted to this worker by a hand-off; queued connections may want
  // another worker now that this one is under way.
  mServer->WorkerStarted();
  nsCOMPtr<nsIThread> current;
  nsresult rv = NS_GetCurrentThread(getter_AddRefs(current));
  RUNNABLE_ENSURE_SUCCESS(rv);

  rv = DoRun();
  // A connection whose request is ready is served by the worker that is
  // free anyway, without waking another one.
  for (RefPtr<nsWebserverRunnable> next = EndRun(current); next; next = next->EndRun(current))
    next->DoRun();
  return rv;
}

already_AddRefed<nsWebserverRunnable> nsWebserverRunnable::EndRun(nsIThread* aWorker) {
  // A connection that waits for its next request is taken out of the job
  // while the worker goes on, so that letting go of the job does not close
  // it; it is parked only once no worker holds the job any more (a stop
  // meanwhile finds the port gone when it is parked and closes it then).
  nsCOMPtr<nsISocketTransport> parked;
  if (std::exchange(mParkRequested, false)) {
    mozilla::MutexAutoLock guard(mLock);
    parked = std::move(mTransport);
  }
  // The pool keeps the worker, gives it the next waiting connection, or
  // retires it with its record. A refusal means the record is gone (a stop
  // destroyed it, retiring the thread): retiring it here as well would shut
  // the same thread down twice.
  RefPtr<nsWebserverRunnable> next = mServer->TakeNextJob(aWorker, this);
  if (parked) {
    {
      mozilla::MutexAutoLock guard(mLock);
      mTransport = parked;
    }
    vemto::webserver::ParkTerms terms;
    terms.idleMs = mRecord->mIdleSeconds * 1000;
    terms.headMs = mHeadSeconds * 1000;
    terms.wholeHead = mRecord->mIdleUntilHead;
    terms.bodyBytes = mRecord->mBodyBytes;
    terms.bodyRate = mRecord->mBodyRate;
    terms.forOutput = mRecord->mWaitForOutput;
    mServer->ParkJob(this, terms);
  } else {
    // Whatever the pool did, this job's connection ends with it.
    CloseConnection();
  }
  return next.forget();
}

nsresult nsWebserverRunnable::DoRun() { return mMessage ? DoRunDatagram() : DoRunConnection(); }

nsresult nsWebserverRunnable::DoRunDatagram() {
  nsCOMPtr<nsIOutputStream> reply;
  nsresult rv = mMessage->GetOutputStream(getter_AddRefs(reply));
  RUNNABLE_ENSURE_SUCCESS(rv);
  nsCOMPtr<nsIWebserverOutputStream> webReply = do_QueryInterface(reply, &rv);
  RUNNABLE_ENSURE_SUCCESS(rv);
  nsCString bytes;
  rv = mMessage->GetData(bytes);
  RUNNABLE_ENSURE_SUCCESS(rv);

  RefPtr<nsWebserverUDPProviderData> data = new nsWebserverUDPProviderData();
  data->mServer = mServer;
  data->mEntry = mEntry;
  data->mOutputStream = webReply;
  data->mData = bytes;
  data->mSocket = mUDPSocket;
  rv = mUDPProvider->ConnectionReceived(data);
  RUNNABLE_ENSURE_SUCCESS(rv);
  return NS_OK;
}

nsresult nsWebserverRunnable::DoRunConnection() {
  // Our own reference: the pool may empty mTransport at any time.
  nsCOMPtr<nsISocketTransport> transport = TakeTransportRef();
  if (!transport) return NS_OK;  // ended before it started (taken over, stopped)
  if (mRecord) return ResumeConnection(transport);

  // A silent client must not hold a worker for ever: the provider starts
  // with the server's time-out and may change it for its own protocol.
  mHeadSeconds = mServer->SocketTimeoutSeconds();
  nsresult rv = transport->SetTimeout(nsISocketTransport::TIMEOUT_READ_WRITE, mHeadSeconds);
  RUNNABLE_ENSURE_SUCCESS(rv);
  nsCOMPtr<nsIInputStream> input;
  rv = transport->OpenInputStream(nsITransport::OPEN_BLOCKING, 0, 0, getter_AddRefs(input));
  RUNNABLE_ENSURE_SUCCESS(rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = transport->OpenOutputStream(nsITransport::OPEN_BLOCKING, 0, 0, getter_AddRefs(output));
  RUNNABLE_ENSURE_SUCCESS(rv);
  nsCOMPtr<nsIWebserverInputStream> webInput = do_QueryInterface(input, &rv);
  RUNNABLE_ENSURE_SUCCESS(rv);
  nsCOMPtr<nsIWebserverOutputStream> webOutput = do_QueryInterface(output, &rv);
  RUNNABLE_ENSURE_SUCCESS(rv);

  mRecord = new nsWebserverProviderData();
  mRecord->mServer = mServer;
  mRecord->mEntry = mEntry;
  mRecord->mTransport = transport;
  mRecord->mInputStream = webInput;
  mRecord->mOutputStream = webOutput;
  mRecord->mSecure = mSecure;
  mInput = webInput;
  mOutput = webOutput;
  return ResumeConnection(transport);
}

nsresult nsWebserverRunnable::ResumeConnection(nsISocketTransport* aTransport) {
  mRecord->mCanPark = mPollable && mServer->CanPark();
  // What the provider call puts off until its answer is out runs at the
  // latest once the answer is flushed, or handed to the poller.
  std::optional<vemto::webserver::ServingConnection> serving(std::in_place);
  nsresult result = mProvider->ConnectionReceived(mRecord);
  // Bytes already taken from the socket (a pipelined request) make no
  // report to the poller: a whole head among them is served at once, and
  // the rest of one is watched for like any other.
  while (result == NS_SUCCESS_WEBSERVER_CONNECTION_IDLE && mRecord->mCanPark &&
         !mRecord->mWaitForOutput &&
         mPollable->HasBufferedRequest(mRecord->mIdleUntilHead, mRecord->mBodyBytes)) {
    result = mProvider->ConnectionReceived(mRecord);
  }
  if (result == NS_SUCCESS_WEBSERVER_CONNECTION_IDLE && mRecord->mCanPark) {
    mParkRequested = true;
    return NS_OK;
  }

  mOutput->Flush();
  serving.reset();
  // A transport the pool closed already ignores this.
  aTransport->Close(NS_SUCCEEDED(result) ? NS_OK : result);
  mInput->Close();
  mOutput->Close();
  // The provider keeps nothing of a connection that ended.
  mRecord->mProviderState = nullptr;
  // The provider's failure is told only as the close reason.
  return NS_OK;
}

// --- the hand-off -----------------------------------------------------------------

nsresult nsWebserver::DispatchJob(nsWebserverRunnable* aJob, uint16_t aPort) {
  aJob->SetPort(aPort);
  std::unique_ptr<nsWebserverThreadData> worker;
  for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
    // Held until the record is filed, so the worker cannot report its status
    // or come back before it is in the busy table.
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    bool full = false;
    nsresult rv = GetIdleThread(worker, &full);
    // A connection waits for the next worker that comes back rather than
    // being closed; a datagram is dropped (UDP promises no delivery).
    if (full && aJob->Pollable() && QueueForWorkerLocked(aJob, aPort)) return NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
    if (NS_FAILED(worker->thread->Dispatch(aJob, NS_DISPATCH_NORMAL))) continue;
    ++mWorkersStarting;
    worker->runnable = aJob;
    worker->port = aPort;
    PRThread* key = nullptr;
    worker->thread->GetPRThread(&key);
    mBusyThreads[key] = std::move(worker);
    LOG4_DEBUG(mLogger, "Post in thread");
    return NS_OK;
  }
  // Each worker tried is retired with its record; the job, released by
  // everyone, closes its connection.
  return NS_OK;
}

NS_IMETHODIMP nsWebserver::OnSocketAccepted(nsIServerSocket* aSocket,
                                            nsISocketTransport* aTransport) {
  LOG4_DEBUG(mLogger, "Begin");
  NS_ENSURE_ARG_POINTER(aSocket);
  NS_ENSURE_ARG_POINTER(aTransport);
  // Closes the connection on every early return.
  struct CloseUnlessHandedOff {
    nsCOMPtr<nsISocketTransport> transport;
    ~CloseUnlessHandedOff() {
      if (transport) transport->Close(NS_OK);
    }
  } closer{aTransport};

  int32_t port = 0;
  nsresult rv = aSocket->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  if (port < 1) {
    LOG4_DEBUG(mLogger, "port failure");
    return NS_ERROR_FAILURE;
  }

  RefPtr<nsWebserverRunnable> job;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    auto found = mTCPProviders.find(uint16_t(port));
    if (found == mTCPProviders.end() || !found->second) {
      LOG4_DEBUG(mLogger, "nsWebserverTCPData get failure");
      return NS_ERROR_FAILURE;
    }
    const nsWebserverTCPData& record = *found->second;
    job = new nsWebserverRunnable(this, record.name, record.provider, record.ssl, aTransport);
  }
  rv = DispatchJob(job, uint16_t(port));
  NS_ENSURE_SUCCESS(rv, rv);

  closer.transport = nullptr;  // the job owns the connection now
  LOG4_DEBUG(mLogger, "end");
  return NS_OK;
}

NS_IMETHODIMP nsWebserver::OnPacketReceived(nsIWebserverUDPSocket* aSocket,
                                            nsIWebserverUDPMessage* aMessage) {
  NS_ENSURE_ARG_POINTER(aSocket);
  NS_ENSURE_ARG_POINTER(aMessage);
  int32_t port = 0;
  nsresult rv = aSocket->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(port > 0, NS_ERROR_FAILURE);

  nsCString entry;
  nsCOMPtr<nsIWebserverUDPProvider> provider;
  bool found = mUDPProviders->FindProvider(uint16_t(port), entry, getter_AddRefs(provider));
  NS_ENSURE_TRUE(found && provider, NS_ERROR_UNEXPECTED);

  RefPtr<nsWebserverRunnable> job =
      new nsWebserverRunnable(this, entry, provider, aSocket, aMessage);
  // A datagram that finds no worker is dropped: UDP promises no delivery.
  rv = DispatchJob(job, uint16_t(port));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
