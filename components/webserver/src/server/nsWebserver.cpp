/*
 * Runs the server's start and stop and its registry of listeners. Start reads the provider
 * category and makes a helper for each entry; the StartProvider that takes a helper checks the
 * listener's port and hands over to the TCP or UDP opening. Observe follows later changes of the
 * category and the shutdown, and the OnStopListening methods bring a failed listener back after a
 * delay. mMonitor guards the tables, but whatever joins a thread is moved out of them first and
 * destroyed after the monitor is released, because those threads take it too.
 */
#include "server/nsWebserver.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "Log4Sequence.h"
#include "cert/nsWebserverCert.h"
#include "idle/IdlePoller.h"
#include "nsICategoryManager.h"
#include "nsIObserverService.h"
#include "nsIPrefService.h"
#include "nsIServerSocket.h"
#include "nsISupportsPrimitives.h"
#include "nsIWebserverConfigurator.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverIOManager.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsIWebserverSessionManager.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "server/OpenListeners.h"
#include "server/nsWebserverCategoryHelper.h"
#include "server/nsWebserverRunnable.h"
#include "server/nsWebserverStartNotifyStack.h"
#include "server/nsWebserverTCPData.h"
#include "server/nsWebserverThreadData.h"
#include "tls/nsWebserverSSL.h"
#include "transport/nsWebserverSocketTransport.h"
#include "udp/nsWebserverUDPProviders.h"
#include "vemto/CategoryEntries.h"
#include "vemto/ClassInfo.h"

namespace {

const nsCID kPrefServiceCID = NS_PREFSERVICE_CID;
const nsCID kIOManagerCID = NS_WEBSERVERIOMANAGER_CID;
const nsCID kTransactionManagerCID = NS_WEBSERVERIOTRANSACTIONMANAGER_CID;
const nsCID kContextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
const nsCID kSessionManagerCID = NS_WEBSERVERSESSIONMANAGER_CID;
const nsCID kCertServiceCID = NS_WEBSERVERCERT_CID;
const nsCID kConfiguratorCID = NS_WEBSERVERCONFIGURATOR_CID;

constexpr const char* kEntryAddedTopic = "xpcom-category-entry-added";
constexpr const char* kEntryRemovedTopic = "xpcom-category-entry-removed";
constexpr const char* kShutdownTopics[] = {"xpcom-shutdown", "quit-application"};
constexpr uint32_t kRestartDelayMs = nsWebserverCategoryHelper::kOpenDelayMs;

// An entry "ssl,NAME" or "udp,NAME" names the provider NAME with TLS or UDP.
struct ProviderKind {
  nsCString name;
  bool ssl = false;
  bool udp = false;
};
// Takes off one prefix at most: "ssl,web" gives the name "web" with TLS, "udp,web" the same name
// with UDP, and plain "web" neither. The name is what the preferences are built from, such as
// web.port.
ProviderKind ParseEntry(const nsACString& aEntry) {
  ProviderKind kind;
  nsCString entry(aEntry);
  if (strncmp(entry.get(), "ssl,", 4) == 0) {
    kind.ssl = true;
    kind.name.Assign(entry.get() + 4);
  } else if (strncmp(entry.get(), "udp,", 4) == 0) {
    kind.udp = true;
    kind.name.Assign(entry.get() + 4);
  } else {
    kind.name = entry;
  }
  return kind;
}

// Copies by length, so the key neither depends on a terminating zero nor on how long the caller's
// string lives.
std::string Key(const nsACString& aName) {
  return std::string(aName.BeginReading(), aName.Length());
}

}  // namespace

namespace {

// Scripts know the server as "Webserver", by both of its interface IDs.
constexpr nsIID kWebserverInterfaces[] = {NS_GET_IID(nsIWebserver), NS_IWEBSERVER_LEGACY_IID};
constexpr nsCID kWebserverClassID = NS_WEBSERVER_CID;
constexpr vemto::ClassInfoData kWebserverClassInfo = {
    kWebserverInterfaces,
    std::size(kWebserverInterfaces),
    nullptr,
    nullptr,
    &kWebserverClassID,
    nsIClassInfo::THREADSAFE | nsIClassInfo::SINGLETON_CLASSINFO,
    "Webserver",
    0};

nsIClassInfo* WebserverClassInfo() {
  // One object for the process, made at the first request and shared by all callers.
  static vemto::GenericClassInfo sClassInfo(kWebserverClassInfo);
  return &sClassInfo;
}

}  // namespace

NS_IMPL_ADDREF(nsWebserver)
NS_IMPL_RELEASE(nsWebserver)

NS_IMETHODIMP nsWebserver::QueryInterface(const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  static const nsIID kLegacyIID = NS_IWEBSERVER_LEGACY_IID;
  nsISupports* found = nullptr;
  if (aIID.Equals(NS_GET_IID(nsIWebserver)) || aIID.Equals(kLegacyIID)) {
    found = static_cast<nsIWebserver*>(this);
  } else if (aIID.Equals(NS_GET_IID(nsISupportsWeakReference))) {
    found = static_cast<nsISupportsWeakReference*>(this);
  } else if (aIID.Equals(NS_GET_IID(nsIObserver))) {
    found = static_cast<nsIObserver*>(this);
  } else if (aIID.Equals(NS_GET_IID(nsIServerSocketListener))) {
    found = static_cast<nsIServerSocketListener*>(this);
  } else if (aIID.Equals(NS_GET_IID(nsIWebserverUDPSocketListener))) {
    found = static_cast<nsIWebserverUDPSocketListener*>(this);
  } else if (aIID.Equals(NS_GET_IID(nsISupports))) {
    // Goes through nsIWebserver as above: the class has several interface bases, and COM identity
    // needs the same nsISupports pointer at every request.
    found = static_cast<nsIWebserver*>(this);
  } else if (aIID.Equals(NS_GET_IID(nsIClassInfo))) {
    // A separate object, not this server: the AddRef below then counts on the class info.
    found = WebserverClassInfo();
  }
  *aResult = found;
  if (!found) return NS_NOINTERFACE;
  found->AddRef();
  return NS_OK;
}

nsWebserver::nsWebserver()
    : mMonitor("nsWebserver::mMonitor"),
      mUDPProviders(std::make_unique<nsWebserverUDPProviders>(this)) {}

nsWebserver::~nsWebserver() {
  bool wasStarted = false;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    // Cleared before the sockets close, so that FailedListenerPort takes their end for a wanted
    // one and no restart is planned. The old value decides below whether a stop has to be
    // announced.
    wasStarted = std::exchange(mStarted, false);
  }
  // Idle workers hold no reference to the server: they may still exist.
  StopAll();
  mBudgetCloses.Flush();
  // Takes the table's adapter listener back from the system manager.
  mUDPProviders->Shutdown();
  if (wasStarted) {
    RefPtr<nsWebserverStartNotifyStack> stack = new nsWebserverStartNotifyStack(u"false"_ns);
    stack->Start();
  }
  if (mServerCert) CERT_DestroyCertificate(mServerCert);
}

// Gets the services the server needs and registers for category changes and shutdown; it opens
// nothing, which is left to SetIsStarted. The preference, observer, certificate and configurator
// services are required: without one of them Init fails.
nsresult nsWebserver::Init() {
  mLogger = vemto::logservice::GetLogger("webserver");
  vemto::webserver::PrepareConnectionFailures();
  LOG4_DEBUG(mLogger, "Begin");
  nsresult rv = NS_OK;
  mPrefBranch = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const char* topic :
       {kEntryAddedTopic, kEntryRemovedTopic, kShutdownTopics[0], kShutdownTopics[1]}) {
    // The last argument asks for a weak reference, so the observer service does not keep the
    // server alive. It relies on QueryInterface answering nsISupportsWeakReference.
    rv = observers->AddObserver(static_cast<nsIObserver*>(this), topic, true);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  // Created now, on the main thread, rather than first asked for by a
  // request on a worker; they may be missing in a reduced set-up.
  for (const nsCID& cid :
       {kIOManagerCID, kTransactionManagerCID, kContextManagerCID, kSessionManagerCID}) {
    // The result is dropped on purpose: asking is enough to have the service made, and a missing
    // one does not fail Init.
    nsCOMPtr<nsISupports> service = do_GetService(cid);
  }

  nsCOMPtr<nsIWebserverCert> certService = do_GetService(kCertServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWebserverConfigurator> configurator = do_GetService(kConfiguratorCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    mCertService = certService;
    mConfigurator = configurator;
  }
  nsWebserverCert::SetServerReloadFunction(vemto::webserver::ReloadServer);
  LOG4_DEBUG(mLogger, "End");
  return NS_OK;
}

// --- start and stop -----------------------------------------------------------------

NS_IMETHODIMP nsWebserver::GetIsStarted(bool* aStarted) {
  NS_ENSURE_ARG_POINTER(aStarted);
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  *aStarted = mStarted;
  return NS_OK;
}

NS_IMETHODIMP nsWebserver::SetIsStarted(bool aStarted) {
  // The registry, the helpers and their deferred calls live on the main
  // thread; the starter and the factory call from there.
  NS_ENSURE_TRUE(NS_IsMainThread(), NS_ERROR_UNEXPECTED);
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    // Asking for the state the server is already in succeeds without a restart and without a
    // second notification.
    if (aStarted == mStarted) return NS_OK;
    // Set before Start, because Observe and FailedListenerPort go by this flag, and before
    // StopAll, so that on a stop the closing listeners are not taken for failed ones.
    mStarted = aStarted;
    mStartAfterReloadFailed = false;
  }
  StopAll();
  if (aStarted) {
    nsresult rv = Start();
    if (NS_FAILED(rv)) {
      // Whatever the failed start built goes again, and the flag tells the
      // truth: a later request may try again.
      {
        mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
        mStarted = false;
      }
      StopAll();
      // Leaves with the error before the notification below, so a failed start is not announced.
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  RefPtr<nsWebserverStartNotifyStack> stack =
      new nsWebserverStartNotifyStack(aStarted ? u"true"_ns : u"false"_ns);
  stack->Start();
  return NS_OK;
}

// Empties the registry in two rounds: first the helpers and listeners, so that nothing new comes
// in, then the workers' tables and the waiting connections. In each round the members are moved to
// locals under the monitor and destroyed after it is released. It may be called again at any time:
// on empty tables there is nothing left to close.
nsresult nsWebserver::StopAll() {
  std::map<std::string, RefPtr<nsWebserverCategoryHelper>> helpers;
  TCPTable tcp;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    helpers.swap(mCategoryHelpers);
    mProviderPorts.clear();
    // Taken with the monitor held; the registry's own lock is the inner one and is released before
    // the call returns.
    vemto::webserver::open_listeners::ServerStopped();
    tcp.swap(mTCPProviders);
  }
  helpers.clear();
  // Joins the accept and receive threads: outside the monitor, which their
  // deliveries take.
  tcp.clear();
  mUDPProviders->StopAll();

  std::unique_ptr<vemto::webserver::IdlePoller> poller;
  std::deque<RefPtr<nsWebserverRunnable>> waiting;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    mBusyThreads.clear();
    mIdleThreads.clear();
    mWaitingThreads.clear();
    // Only after the listeners are gone: a connection accepted while they were closing is still
    // caught here.
    TakeWaitingConnectionsLocked(poller, waiting);
  }
  // Joins the poller's thread, which hands connections off under the
  // monitor, and closes what it watched.
  poller.reset();
  // These connections have no worker that would close them, so it is done here, after the poller
  // can no longer hand any over.
  for (RefPtr<nsWebserverRunnable>& job : waiting) job->CloseConnection();
  return NS_OK;
}

// Builds the running state from nothing: idle workers first, then a helper for each provider
// entry. It does not touch mStarted and does not clean up after a failure; SetIsStarted does both.
nsresult nsWebserver::Start() {
  LOG4_DEBUG(mLogger, "Begin");
  StopAll();
  nsCOMPtr<nsIWebserverConfigurator> configurator = Configurator();
  // The shutdown topics released it: the application is going away.
  NS_ENSURE_TRUE(configurator, NS_ERROR_NOT_AVAILABLE);
  // Without a usable maximum no connection could have a worker.
  uint16_t maximum = 0, minimum = 0;
  nsresult rv = configurator->GetMaxThreads(&maximum);
  NS_ENSURE_SUCCESS(rv, rv);
  // Idle workers that cannot be made now (the process's limits) are made as
  // connections come: the listeners open regardless.
  rv = configurator->GetMinThreads(&minimum);
  // A minimum above the maximum, say 5 against 3, makes no idle workers and logs nothing, since rv
  // still holds the success of GetMinThreads. Otherwise kStartWorkers caps how many are made at
  // once.
  if (NS_SUCCEEDED(rv) && minimum <= maximum) {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    rv = CreateIdleWorkersLocked(std::min(minimum, kStartWorkers));
  }
  if (NS_FAILED(rv))
    LOG4_ERROR(mLogger, "Idle workers not made at start (0x%08x): made as connections come",
               unsigned(rv));

  std::vector<vemto::CategoryEntry> entries;
  rv = vemto::GetCategoryEntries(kProvidersCategory, entries);
  NS_ENSURE_SUCCESS(rv, rv);
  // Every provider is made, whichever failed before it.
  nsresult first = NS_OK;
  for (const vemto::CategoryEntry& entry : entries) {
    rv = StartProvider(nsDependentCString(entry.name.c_str()),
                       nsDependentCString(entry.value.c_str()));
    // The loop goes on after a failure, but the first error is kept for the caller, and
    // SetIsStarted answers it by stopping everything again.
    if (NS_FAILED(rv) && NS_SUCCEEDED(first)) first = rv;
  }
  // Only now: until every listener's opening is marked, the remote change
  // rule judges all of them by their preferences, as no server were running.
  vemto::webserver::open_listeners::ServerStarted();
  return first;
}

// --- the provider registry ------------------------------------------------------------

nsresult nsWebserver::StartProvider(const nsACString& aEntry, const nsACString& aContractId) {
  // Turns one category entry into a helper. The multicast list is read here, for UDP entries only,
  // and given to the helper; port and local-only are read in the other StartProvider, when the
  // listener is to be opened.
  LOG4_DEBUG(mLogger, "aCategoryEntry= %s aEntry=%s", nsCString(aEntry).get(),
             nsCString(aContractId).get());
  ProviderKind kind = ParseEntry(aEntry);
  nsCString multicast;
  if (kind.udp && mPrefBranch) {
    nsCString pref(kind.name);
    pref.Append(".multicast-addrs");
    char* value = nullptr;
    // pref: <listener>.multicast-addrs
    if (NS_SUCCEEDED(mPrefBranch->GetCharPref(pref.get(), &value)) && value) {
      multicast.Assign(value);
    }
    // Runs on failure too: value is then still null, which NS_Free accepts.
    NS_Free(value);
    nsWebserverCategoryHelper::StripListWhitespace(multicast);
  }
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    // A repeated entry keeps its first value until it is removed.
    if (mCategoryHelpers.count(Key(aEntry))) return NS_OK;
  }
  RefPtr<nsWebserverCategoryHelper> helper =
      new nsWebserverCategoryHelper(this, kind.name, aContractId, multicast, kind.ssl, kind.udp);
  // Called without the monitor. A helper whose Init fails is not entered in the table, so the same
  // entry can be tried again.
  nsresult rv = helper->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  // The key is the whole entry, prefix included, while mProviderPorts goes by the bare name: "web"
  // and "ssl,web" are two helpers for one listener name, and only one of them can have it open at
  // a time.
  mCategoryHelpers[Key(aEntry)] = helper;
  return NS_OK;
}

// Opens the listener itself, with the preferences as they are now. A name that already has a port
// is refused, so a change of port needs StopProvider first.
nsresult nsWebserver::StartProvider(nsWebserverCategoryHelper* aHelper, const nsACString& aName,
                                    const nsACString& aContractId, bool aSsl, bool aUdp) {
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    auto open = mProviderPorts.find(Key(aName));
    if (open != mProviderPorts.end() && open->second != 0) return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(mLogger, "Provider= %s aContractId=%s", nsCString(aName).get(),
             nsCString(aContractId).get());
  NS_ENSURE_STATE(mPrefBranch);
  nsCString localOnlyPref(aName);
  localOnlyPref.Append(".local-only");
  bool localOnly = false;
  // pref: <listener>.local-only
  if (NS_FAILED(mPrefBranch->GetBoolPref(localOnlyPref.get(), &localOnly))) localOnly = false;
  nsCString portPref(aName);
  portPref.Append(".port");
  int32_t port = 0;
  // pref: <listener>.port
  nsresult rv = mPrefBranch->GetIntPref(portPref.get(), &port);
  // A port preference that cannot be read ends here with its error and without a report to the
  // helper; only a value out of range is reported.
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked while the value is still 32 bits wide: cast to uint16_t, 65616 would turn into port
  // 80.
  if (port < 1 || port > 65535) {
    nsCString why;
    why.AppendPrintf("Listener %s not opened: %s = %d is no TCP or UDP port",
                     nsCString(aName).get(), portPref.get(), port);
    if (aHelper) aHelper->ReportFailure(why);
    return NS_ERROR_FAILURE;
  }
  // local-only has no meaning for UDP: its sockets are bound to the
  // adapters' own addresses.
  if (aUdp) return StartProviderUDP(aHelper, aName, aContractId, uint16_t(port));
  return StartProviderTCP(aHelper, aName, aContractId, uint16_t(port), aSsl, localOnly);
}

// The caller holds mMonitor. Closes the connections of busy and waiting workers on this port, then
// those that wait without a worker. The records stay in their tables; only the connections end.
void nsWebserver::CloseConnectionsOfPortLocked(uint16_t aPort) {
  for (ThreadTable* table : {&mBusyThreads, &mWaitingThreads}) {
    for (auto& [key, record] : *table) {
      if (record && record->port == aPort && record->runnable) {
        record->runnable->CloseConnection();
      }
    }
  }
  CloseWaitingOfPortLocked(aPort);
}

// Stops one listener by its bare name, without prefix. The port entry and the TCP record go under
// the monitor, the sockets close outside it, and for TCP the port's connections are closed last.
// Fails when the name has no open port.
nsresult nsWebserver::StopProvider(const nsACString& aName) {
  std::unique_ptr<nsWebserverTCPData> tcp;
  uint16_t port = 0;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    auto open = mProviderPorts.find(Key(aName));
    if (open == mProviderPorts.end() || open->second == 0) return NS_ERROR_FAILURE;
    port = open->second;
    LOG4_DEBUG(mLogger, "Provider= %s", nsCString(aName).get());
    // A TCP and a UDP provider may share a port number: only the record of
    // this provider goes.
    auto record = mTCPProviders.find(port);
    // With a TCP provider "a" and a UDP provider "b" both on 8443, stopping "b" finds the record
    // of "a" here; the names differ, so it is left alone and tcp stays null.
    if (record != mTCPProviders.end() && record->second && record->second->name.Equals(aName)) {
      tcp = std::move(record->second);
      mTCPProviders.erase(record);
    }
    // Erased before the sockets close; open must not be used after this, which is why the port was
    // copied.
    mProviderPorts.erase(open);
    vemto::webserver::open_listeners::Closed(Key(aName));
  }
  // No TCP record under this name means that the port belongs to a UDP provider.
  if (!tcp) {
    // Closes its sockets (joining their receive threads) outside the
    // monitor. Datagram jobs have no connection to close.
    mUDPProviders->StopProvider(aName);
    return NS_OK;
  }
  // Closes the listener (joining its accept thread) outside the monitor.
  tcp.reset();
  mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
  // Comes after the accept thread is joined: done earlier, a connection accepted in between would
  // outlive its listener.
  CloseConnectionsOfPortLocked(port);
  return NS_OK;
}

// --- notifications -------------------------------------------------------------------

NS_IMETHODIMP nsWebserver::Observe(nsISupports* aSubject, const char* aTopic,
                                   const char16_t* aData) {
  // Handles two kinds of topics: an entry added to or removed from the provider category, and the
  // application's shutdown. The subject of a category change carries the entry's name, the data
  // the category's.
  if (!aTopic) return NS_OK;
  const bool added = strcmp(aTopic, kEntryAddedTopic) == 0;
  const bool removed = strcmp(aTopic, kEntryRemovedTopic) == 0;
  bool started = false;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    started = mStarted;
  }
  // Changes are passed over while the server is stopped: Start reads the whole category anyway.
  if (started && (added || removed) && aData &&
      NS_ConvertUTF16toUTF8(aData).Equals(kProvidersCategory)) {
    nsCOMPtr<nsISupportsCString> subject = do_QueryInterface(aSubject);
    if (!subject) {
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                         "Category entry not an nsISupportsCString!");
      return NS_OK;
    }
    nsCString entry;
    nsresult rv = subject->GetData(entry);
    NS_ENSURE_SUCCESS(rv, rv);
    if (added) {
      nsCOMPtr<nsICategoryManager> categories =
          do_GetService("@mozilla.org/categorymanager;1", &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      char* value = nullptr;
      // The notification brings only the entry's name, so the contract ID is looked up. The
      // returned string belongs to the caller and is freed once copied.
      rv = categories->GetCategoryEntry(kProvidersCategory, entry.get(), &value);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCString contractId(value ? value : "");
      NS_Free(value);
      return StartProvider(entry, contractId);
    }
    RefPtr<nsWebserverCategoryHelper> helper;
    {
      mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
      auto found = mCategoryHelpers.find(Key(entry));
      if (found != mCategoryHelpers.end()) {
        // Moved out under the monitor and released after it, so that a destructor run by the last
        // reference does not hold it.
        helper = std::move(found->second);
        mCategoryHelpers.erase(found);
      }
    }
    helper = nullptr;
    // Answers a failure when the listener was not open, for instance because its port was out of
    // range; the helper is gone all the same.
    return StopProvider(ParseEntry(entry).name);
  }

  for (const char* topic : kShutdownTopics) {
    if (strcmp(aTopic, topic) != 0) continue;
    // Both shutdown topics may arrive. The second pass then finds empty tables and does no harm.
    nsresult rv = StopAll();
    mUDPProviders->Shutdown();
    // The counts of the last minute, while the logging service is there.
    mBudgetCloses.Flush();
    vemto::webserver::FlushConnectionFailures();
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    // The exchange leaves null behind, so neither a second topic nor the destructor destroys the
    // certificate again.
    if (mServerCert) CERT_DestroyCertificate(std::exchange(mServerCert, nullptr));
    // From here on Start fails with NS_ERROR_NOT_AVAILABLE, so the server cannot come back during
    // shutdown.
    mConfigurator = nullptr;
    return rv;
  }
  return NS_OK;
}

// Shared by both OnStopListening methods. Success with port 0 means there is nothing to restart:
// the server is stopped or the socket ended without an error. Otherwise the port tells the caller
// which provider to restart, and an error means that the socket could not name it.
template <class Socket>
nsresult nsWebserver::FailedListenerPort(Socket* aSocket, nsresult aStatus, uint16_t* aPort) {
  *aPort = 0;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    if (!mStarted || NS_SUCCEEDED(aStatus)) return NS_OK;
  }
  LOG4_ERROR(mLogger, "server error");
  NS_ENSURE_ARG_POINTER(aSocket);
  int32_t port = 0;
  nsresult rv = aSocket->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  if (port < 1) return NS_ERROR_FAILURE;
  *aPort = uint16_t(port);
  return NS_OK;
}

// Finds the failed listener's helper by port and lets it deal with the listener after the delay.
// The reference taken under the monitor keeps the helper alive for the call outside it. Without a
// record the provider was stopped meanwhile, and nothing is done.
NS_IMETHODIMP nsWebserver::OnStopListening(nsIServerSocket* aSocket, nsresult aStatus) {
  uint16_t port = 0;
  nsresult rv = FailedListenerPort(aSocket, aStatus, &port);
  if (NS_FAILED(rv) || port == 0) return rv;
  RefPtr<nsWebserverCategoryHelper> helper;
  {
    mozilla::ReentrantMonitorAutoEnter guard(mMonitor);
    auto found = mTCPProviders.find(port);
    if (found != mTCPProviders.end() && found->second) helper = found->second->helper;
  }
  if (helper) helper->ManageServiceLater(kRestartDelayMs);
  return NS_OK;
}

NS_IMETHODIMP nsWebserver::OnStopListening(nsIWebserverUDPSocket* aSocket, nsresult aStatus) {
  uint16_t port = 0;
  nsresult rv = FailedListenerPort(aSocket, aStatus, &port);
  if (NS_FAILED(rv) || port == 0) return rv;
  // A port without a record was stopped meanwhile: nothing to restart.
  mUDPProviders->RestartProviderOfPortLater(port, kRestartDelayMs);
  return NS_OK;
}

// Reads the preference at each call, so a change counts from the next one. A missing value or one
// outside 1 to 65535, such as 0 or 70000, gives kDefaultSocketTimeout instead of being cut to the
// nearest limit.
uint32_t nsWebserver::SocketTimeoutSeconds() {
  int32_t seconds = 0;
  if (!mPrefBranch || NS_FAILED(mPrefBranch->GetIntPref(kSocketTimeoutPref, &seconds)) ||
      seconds < 1 || seconds > 65535) {
    return kDefaultSocketTimeout;
  }
  return uint32_t(seconds);
}
