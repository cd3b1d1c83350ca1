// The server service: turns the entries of the category
// vemto.webserver.providers into listening sockets (one per TCP protocol
// provider, one set per "udp," provider), keeps the registry of open
// providers and the worker-thread pool, and hands every accepted connection
// and every received datagram to its provider on a pooled worker.
//
// Lock order: mMonitor before a socket transport's lock; a listening socket
// is closed (its accept thread joined) only after leaving mMonitor.
#ifndef NSWEBSERVER_H
#define NSWEBSERVER_H

#include <cert.h>
#include <prthread.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "mozilla/ReentrantMonitor.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIServerSocketListener.h"
#include "nsIThread.h"
#include "nsIWebserver.h"
#include "nsIWebserverCert.h"
#include "nsIWebserverConfigurator.h"
#include "nsIWebserverUDPSocketListener.h"
#include "nsString.h"
#include "nsWeakReference.h"
#include "server/IdleTrim.h"
#include "server/MinuteCount.h"

class nsWebserverCategoryHelper;
class nsWebserverRunnable;
struct nsWebserverTCPData;
struct nsWebserverThreadData;
class nsWebserverUDPProviders;
namespace vemto::webserver {
class IdlePoller;
struct ParkTerms;
}  // namespace vemto::webserver

class nsWebserver final : public nsIWebserver,
                          public nsIObserver,
                          public nsIServerSocketListener,
                          public nsIWebserverUDPSocketListener,
                          public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVER
  NS_DECL_NSIOBSERVER
  NS_DECL_NSISERVERSOCKETLISTENER
  NS_DECL_NSIWEBSERVERUDPSOCKETLISTENER

  static constexpr const char* kProvidersCategory = "vemto.webserver.providers";
  static constexpr const char* kSocketTimeoutPref = "vemto.webserver.socket-timeout";
  // I/O time-out of a connection when the preference is unusable (seconds).
  static constexpr uint32_t kDefaultSocketTimeout = 30;
  // Worker threads run provider code that may recurse through parsers.
  static constexpr uint32_t kWorkerStackSize = 0x100000;
  // Idle workers made at start, at most: a minimum above it is reached as
  // connections come. A large minimum made whole before the listeners
  // opened could take every process the system allows.
  static constexpr uint16_t kStartWorkers = 8;
  // Connections that may wait for the accept thread. A short queue drops
  // the SYNs of a burst of connects, and each dropped one waits a whole
  // second for its retransmission.
  static constexpr uint32_t kListenBacklog = 128;

  nsWebserver();

  // Logger, preferences, observer registrations, the certificate service and
  // the thread limits; called once after construction.
  nsresult Init();

  // Stops whatever runs, then builds the worker pool and the provider
  // registry afresh from the configurator and the category. Every provider
  // is made even when idle workers could not be (they are made as
  // connections come); the first failure is the result.
  nsresult Start();
  nsresult StopAll();

  // Registers one category entry (name, value = the provider's contract ID).
  nsresult StartProvider(const nsACString& aEntry, const nsACString& aContractId);
  // Opens the listener of one provider; called by its category helper.
  nsresult StartProvider(nsWebserverCategoryHelper* aHelper, const nsACString& aName,
                         const nsACString& aContractId, bool aSsl, bool aUdp);
  // Closes the listener of a provider and the connections it accepted.
  nsresult StopProvider(const nsACString& aName);

  // Of two TCP listeners the preferences give one port, the one that asks
  // for credentials has it: the name of such another listener of `aPort`
  // when the listener `aName` does not ask, empty otherwise. Main thread.
  nsCString GuardedListenerOfPort(const nsACString& aName, const nsACString& aContractId,
                                  uint16_t aPort);
  nsresult StartProviderTCP(nsWebserverCategoryHelper* aHelper, const nsACString& aName,
                            const nsACString& aContractId, uint16_t aPort, bool aSsl,
                            bool aLocalOnly);
  // Opens the UDP listeners of one provider on the system's IP adapters.
  nsresult StartProviderUDP(nsWebserverCategoryHelper* aHelper, const nsACString& aName,
                            const nsACString& aContractId, uint16_t aPort);

  // TLS: loads the server certificate into mServerCert; and the reload after
  // a certificate change (StopAll, then Start when started, on the main
  // thread). Both live with the TLS set-up.
  nsresult InitSSL();
  nsresult ReloadSSL();
  // A reload's start that failed is tried again as a listener that could
  // not open is (every nsWebserverCategoryHelper::kRetryDelayMs) while the
  // server is meant to run and nothing else started it: logs why, and
  // schedules StartAgain (main thread).
  void StartAgainLater(nsresult aFailure);
  void StartAgain();

  // The worker pool. GetIdleThread is called with mMonitor held and fills
  // aData with a worker for a new job (*aFull: it failed because every
  // worker is busy); PutIdleThread gives a worker back after aRunnable's job
  // ended (on that worker).
  nsresult GetIdleThread(std::unique_ptr<nsWebserverThreadData>& aData, bool* aFull = nullptr);
  nsresult PutIdleThread(nsIThread* aThread, nsWebserverRunnable* aRunnable);

  // The read/write time-out given to every new connection, in seconds.
  uint32_t SocketTimeoutSeconds();

  // Hand-off with the listening port already known (the TCP accept path
  // after its port lookup). Exposed for the accept path's own use. A
  // connection that finds every worker busy waits for the next one that
  // comes back (TakeNextJob), within the connection budget.
  nsresult DispatchJob(nsWebserverRunnable* aJob, uint16_t aPort);
  // On the worker, first thing in a posted job: while connections wait for
  // a worker, one more worker is woken for them once none is on its way.
  void WorkerStarted();
  // On the worker whose job aEnded has ended: the next connection that
  // waits for a worker, now filed as this worker's job (busy); or null,
  // with the worker given back as PutIdleThread does.
  already_AddRefed<nsWebserverRunnable> TakeNextJob(nsIThread* aWorker,
                                                    nsWebserverRunnable* aEnded);

  // Connections waiting without a worker: whether one more may (the
  // budget), and parking one until its next request is there.
  bool CanPark();
  void ParkJob(nsWebserverRunnable* aJob, const vemto::webserver::ParkTerms& aTerms);
  // How many connections may wait without a worker, parked or for a worker:
  // a quarter of the process's descriptor limit, the rest left to files,
  // listeners and connections being served, and at most 1,024 (what they
  // keep in memory).
  static size_t ConnectionBudget();
  // A connection's job made, and gone with its connection: when the last
  // one has gone, what connections left free in the allocator is given
  // back (server/IdleTrim.h).
  void ConnectionOpened() { mIdleTrim.Opened(); }
  void ConnectionEnded() { mIdleTrim.Ended(); }
  // How many are parked now. A worker gives its connection to the poller
  // after it is back in the pool, so this is what tells that it got there.
  size_t ParkedConnections() const { return mParkedCount.load(); }

 private:
  ~nsWebserver();

  using ThreadTable = std::unordered_map<PRThread*, std::unique_ptr<nsWebserverThreadData>>;
  using TCPTable = std::map<uint16_t, std::unique_ptr<nsWebserverTCPData>>;

  // The configurator while the shutdown topics have not released it.
  nsCOMPtr<nsIWebserverConfigurator> Configurator();
  // The port of a listener that stopped by a failure while the server runs
  // (logged as a server error); 0 when it stopped by itself or the server
  // is not started: nothing to restart.
  template <class Socket>
  nsresult FailedListenerPort(Socket* aSocket, nsresult aStatus, uint16_t* aPort);
  nsresult CreateIdleWorkersLocked(uint16_t aCount);
  // A worker's record in the waiting or the busy table (*aFrom), or
  // *aFrom null when it is in neither.
  ThreadTable::iterator FindWorkingLocked(PRThread* aKey, ThreadTable** aFrom);
  // Closes the connections of the busy and waiting workers of one port,
  // and those of the port that wait without a worker.
  void CloseConnectionsOfPortLocked(uint16_t aPort);
  void CloseWaitingOfPortLocked(uint16_t aPort);
  // A parked connection whose request is there, from the poller's thread.
  void ResumeParked(nsWebserverRunnable* aJob, uint16_t aPort);
  // False when the budget of waiting connections is spent.
  bool QueueForWorkerLocked(nsWebserverRunnable* aJob, uint16_t aPort);
  // Hands the oldest waiting connection to a worker of its own.
  void DispatchWaitingJobLocked();
  // Queues the parked connections whose request is there now.
  void TakeReadyParkedLocked();
  // An idle keep-alive connection closed for the budget (it waited on a
  // worker that a new connection took over): counted, and the count logged
  // at most once a minute.
  void CountBudgetClose();
  void TellBudgetCloses(uint64_t aClosed);
  // The poller and the connections waiting for a worker, taken out to be
  // ended outside mMonitor (the poller's thread hands off under it).
  void TakeWaitingConnectionsLocked(std::unique_ptr<vemto::webserver::IdlePoller>& aPoller,
                                    std::deque<RefPtr<nsWebserverRunnable>>& aJobs);

  nsCOMPtr<nsILog4Logger> mLogger;
  // Guards every member below it (the provider registry included); records
  // of the thread tables are destroyed while it is held.
  mozilla::ReentrantMonitor mMonitor;
  bool mStarted = false;
  // The last start was a reload's (or its next attempt) and failed.
  bool mStartAfterReloadFailed = false;
  // A StartAgain is scheduled. Read and written on the main thread only.
  bool mStartAgainPending = false;
  nsCOMPtr<nsIWebserverConfigurator> mConfigurator;
  nsCOMPtr<nsIPrefBranch> mPrefBranch;
  std::map<std::string, RefPtr<nsWebserverCategoryHelper>> mCategoryHelpers;
  std::map<std::string, uint16_t> mProviderPorts;
  TCPTable mTCPProviders;
  // Guarded by its own lock, not mMonitor; never touched with mMonitor held,
  // since closing its sockets joins their receive threads.
  const std::unique_ptr<nsWebserverUDPProviders> mUDPProviders;
  ThreadTable mBusyThreads;
  ThreadTable mWaitingThreads;
  ThreadTable mIdleThreads;
  // Connections the poller watches, counted by the poller.
  std::atomic<size_t> mParkedCount{0};
  // Connections between requests, watched without a worker; made on the
  // first park.
  std::unique_ptr<vemto::webserver::IdlePoller> mPoller;
  // Connections that found every worker busy, in their order of arrival,
  // with their count for a look without the monitor.
  std::deque<std::pair<RefPtr<nsWebserverRunnable>, uint16_t>> mJobsWaitingForWorker;
  std::atomic<size_t> mJobsWaitingCount{0};
  // Idle keep-alive connections closed for the budget, told once a minute.
  vemto::webserver::MinuteCount mBudgetCloses{
      [this](uint64_t closed, const char*) { TellBudgetCloses(closed); }};
  // Counts the connections' jobs, for the trim once the server is idle.
  vemto::webserver::IdleTrim mIdleTrim;
  // Jobs posted to a worker that has not begun them yet. While one is on
  // its way, a connection whose request is ready waits in the queue above
  // for the first worker that is free instead of waking one more: a worker
  // that has just served a request serves the next one without a switch.
  std::atomic<size_t> mWorkersStarting{0};
  // Written by the TLS set-up on the main thread.
  CERTCertificate* mServerCert = nullptr;
  nsCOMPtr<nsIWebserverCert> mCertService;
};

#endif
