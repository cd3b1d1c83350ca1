/*
 * Keeps one record per UDP port for the open providers and keeps their sockets in step with the
 * machine's adapters. A start builds its record privately, without mLock, and publishes it in
 * mRecords only when complete; a stop takes the record out under the lock and lets it be destroyed
 * after the lock is released. Adapter notifications come through a small listener object with its
 * own lock, then take mLock, so code holding mLock must not call Detach. Shutdown empties the
 * table first and then detaches and unregisters that listener.
 */
#include "udp/nsWebserverUDPProviders.h"

#include <utility>
#include <vector>

#include "Log4Sequence.h"
#include "nsIPrefBranch.h"
#include "nsISupportsImpl.h"
#include "nsISystemAdapterIP.h"
#include "nsISystemAdapterListener.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/SystemAdapters.h"

namespace {

constexpr const char* kSystemManagerContractId = "@vemto/system/systemmanager;1";
constexpr const char* kPrefServiceContractId = "@mozilla.org/preferences-service;1";

// A missing service or preference gives an empty text, which SetMulticastGroups takes as no group,
// so the provider gets plain sockets. For the entry "abc" the key read is "abc.multicast-addrs".
nsCString ReadGroupPreference(const nsACString& aEntry) {
  nsCString groups;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(kPrefServiceContractId);
  if (!prefs) return groups;
  nsCString key(aEntry);
  key.AppendLiteral(".multicast-addrs");
  char* value = nullptr;
  // pref: <listener>.multicast-addrs
  if (NS_SUCCEEDED(prefs->GetCharPref(key.get(), &value)) && value) groups.Assign(value);
  // GetCharPref hands over an allocated string that the caller frees; when the call failed, value
  // is still null and freeing it does nothing.
  NS_Free(value);
  return groups;
}

}  // namespace

// Forwards the system manager's notifications to the table until the table
// detaches it; the table is never reached after Detach returns.
class nsWebserverUDPAdapterListener final : public nsISystemAdapterListener {
 public:
  // The system manager and the table both hold references and may drop them on different threads,
  // so the count has to be atomic.
  NS_DECL_THREADSAFE_ISUPPORTS

  explicit nsWebserverUDPAdapterListener(nsWebserverUDPProviders* aTable) : mTable(aTable) {}

  // An added adapter takes the same path as a changed one, because CreateSockets builds an
  // adapter's sockets whether or not the record knew it before.
  NS_IMETHOD OnAdapterAdded(nsISystemAdapter* aAdapter) override {
    std::lock_guard<std::mutex> hold(mLock);
    return mTable ? mTable->OnAdapterModified(aAdapter) : NS_OK;
  }
  NS_IMETHOD OnAdapterModified(nsISystemAdapter* aAdapter) override {
    std::lock_guard<std::mutex> hold(mLock);
    return mTable ? mTable->OnAdapterModified(aAdapter) : NS_OK;
  }
  NS_IMETHOD OnAdapterRemoved(nsISystemAdapter* aAdapter) override {
    std::lock_guard<std::mutex> hold(mLock);
    return mTable ? mTable->OnAdapterRemoved(aAdapter) : NS_OK;
  }

  // Must not be called from inside a notification: mLock is not recursive and the calling thread
  // would already hold it.
  void Detach() {
    std::lock_guard<std::mutex> hold(mLock);
    mTable = nullptr;
  }

 private:
  ~nsWebserverUDPAdapterListener() = default;
  std::mutex mLock;  // held while a notification runs, so Detach waits for it
  nsWebserverUDPProviders* mTable;
};

NS_IMPL_ISUPPORTS(nsWebserverUDPAdapterListener, nsISystemAdapterListener)

nsWebserverUDPProviders::nsWebserverUDPProviders(nsIWebserverUDPSocketListener* aSocketListener)
    : mSocketListener(aSocketListener), mLogger(vemto::logservice::GetLogger("webserver")) {}

// Harmless after an explicit Shutdown, which leaves no records and no listener behind.
nsWebserverUDPProviders::~nsWebserverUDPProviders() { Shutdown(); }

// The lock is held across the check and the registration, so two starts at the same time cannot
// both add a listener.
nsresult nsWebserverUDPProviders::RegisterAdapterListener(nsISystemManager* aSystem) {
  std::lock_guard<std::mutex> hold(mLock);
  if (mSystem) return NS_OK;  // once: a listener per start would pile up
  RefPtr<nsWebserverUDPAdapterListener> listener = new nsWebserverUDPAdapterListener(this);
  nsresult rv = aSystem->AddAdapterListener(listener);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only after the system manager accepted the listener; after a failure mSystem stays null
  // and the next start tries again.
  mSystem = aSystem;
  mAdapterListener = std::move(listener);
  return NS_OK;
}

// Every early return before the record is published destroys it, which closes the sockets it had
// opened. The port is checked twice: early, to refuse cheaply, and again at insertion, because
// mLock is not held while sockets are opened.
nsresult nsWebserverUDPProviders::StartProvider(const nsACString& aEntry,
                                                const nsACString& aContractId, uint16_t aPort,
                                                nsWebserverUDPData::RestartLater aRestart) {
  LOG4_DEBUG(mLogger, "Begin");
  nsCString groups = ReadGroupPreference(aEntry);

  // One port serves one provider: a second one would take over the port's
  // record while the first provider's name still pointed at it.
  if (HasPort(aPort)) return NS_ERROR_FAILURE;

  nsresult rv = NS_OK;
  nsCOMPtr<nsISystemManager> system = do_GetService(kSystemManagerContractId, &rv);
  NS_ENSURE_TRUE(system, NS_ERROR_UNEXPECTED);
  rv = RegisterAdapterListener(system);
  NS_ENSURE_SUCCESS(rv, rv);

  std::vector<nsCOMPtr<nsISystemAdapterIP>> adapters;
  rv = vemto::GetIPAdapters(system, adapters);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIWebserverUDPProvider> provider = do_GetService(nsCString(aContractId).get(), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(provider, NS_ERROR_UNEXPECTED);

  auto record = std::make_unique<nsWebserverUDPData>(mSocketListener, std::move(aRestart), aPort,
                                                     aEntry, provider);
  // Parsed before the first socket is opened, so a malformed group list fails the start without
  // touching the network.
  rv = record->SetMulticastGroups(groups);
  NS_ENSURE_SUCCESS(rv, rv);

  for (const nsCOMPtr<nsISystemAdapterIP>& adapter : adapters) {
    LOG4_DEBUG(mLogger, "Adapter");
    int32_t status = 0;
    rv = adapter->GetOperStatus(&status);
    // One adapter that cannot be read or opened fails the whole start. If the third adapter fails,
    // the sockets of the first two are closed with the record.
    NS_ENSURE_SUCCESS(rv, rv);
    if (status == nsISystemAdapterIP::IfOperStatusDown) {
      LOG4_DEBUG(mLogger, "Adapter status : IfOperStatusDown");
      continue;
    }
    rv = record->CreateSockets(adapter);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  {
    std::lock_guard<std::mutex> hold(mLock);
    // The slot is claimed with a null pointer first because emplace may move from its argument
    // even when the key exists, which could destroy the record while the lock is held. The slot is
    // filled under the same lock, so no other holder of mLock meets a null record.
    auto inserted = mRecords.emplace(aPort, nullptr);
    if (inserted.second) {
      inserted.first->second = std::move(record);
      return NS_OK;
    }
  }
  // Another start took the port meanwhile; this record closes (outside the
  // lock) what it opened.
  return NS_ERROR_FAILURE;
}

// Looks through the values since the map is keyed by port, not by name.
nsresult nsWebserverUDPProviders::StopProvider(const nsACString& aEntry) {
  std::unique_ptr<nsWebserverUDPData> removed;
  {
    std::lock_guard<std::mutex> hold(mLock);
    for (auto it = mRecords.begin(); it != mRecords.end(); ++it) {
      if (it->second->Entry().Equals(aEntry)) {
        removed = std::move(it->second);
        mRecords.erase(it);
        break;
      }
    }
  }
  // Destroyed here, outside the lock: it closes the sockets and tells the
  // provider.
  return removed ? NS_OK : NS_ERROR_FAILURE;
}

void nsWebserverUDPProviders::StopAll() {
  // Declared outside the locked block so that the records swapped into it are destroyed after
  // mLock is released.
  std::map<uint16_t, std::unique_ptr<nsWebserverUDPData>> removed;
  {
    std::lock_guard<std::mutex> hold(mLock);
    removed.swap(mRecords);
  }
}

nsresult nsWebserverUDPProviders::OnAdapterModified(nsISystemAdapter* aAdapter) {
  return OnAdapterChanged(aAdapter, false);
}

nsresult nsWebserverUDPProviders::OnAdapterRemoved(nsISystemAdapter* aAdapter) {
  return OnAdapterChanged(aAdapter, true);
}

nsresult nsWebserverUDPProviders::OnAdapterChanged(nsISystemAdapter* aAdapter, bool aRemoved) {
  vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__, "onAdapterModified");
  nsCOMPtr<nsISystemAdapterIP> adapter = do_QueryInterface(aAdapter);
  std::lock_guard<std::mutex> hold(mLock);
  // A null adapter, or one without the IP interface, has no sockets here and is ignored.
  if (mRecords.empty() || !adapter) return NS_OK;
  uint32_t interfaceIndex = 0;
  // Without its index a removed adapter cannot be matched to any sockets, so nothing is changed.
  if (aRemoved && NS_FAILED(adapter->GetInterfaceIndex(&interfaceIndex))) return NS_OK;
  for (auto& [port, record] : mRecords) {
    if (aRemoved) {
      record->RemoveAdapter(interfaceIndex);
      continue;
    }
    // The status is not consulted: the sockets follow whatever addresses
    // the adapter reports now.
    nsresult rv = record->CreateSockets(adapter);
    // A failure is handled per record and the loop goes on, so one provider's trouble does not
    // keep the others from following the change.
    if (NS_FAILED(rv)) {
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                         "NS_ENSURE_SUCCESS(rv, rv) failed");
      record->RestartProviderLater(kRestartDelayMs);
    }
  }
  return NS_OK;
}

// The lock keeps the record alive during the call; the restart itself is deferred, so it does not
// stop the provider while mLock is held.
bool nsWebserverUDPProviders::RestartProviderOfPortLater(uint16_t aPort, uint32_t aDelayMs) {
  std::lock_guard<std::mutex> hold(mLock);
  auto found = mRecords.find(aPort);
  if (found == mRecords.end()) return false;
  found->second->RestartProviderLater(aDelayMs);
  return true;
}

// Copies the name and adds a reference to the provider under the lock, so both stay usable if the
// record is stopped right after. A null aProvider asks for the name only; when the port is unknown
// neither output is written.
bool nsWebserverUDPProviders::FindProvider(uint16_t aPort, nsACString& aEntry,
                                           nsIWebserverUDPProvider** aProvider) {
  std::lock_guard<std::mutex> hold(mLock);
  auto found = mRecords.find(aPort);
  if (found == mRecords.end()) return false;
  aEntry.Assign(found->second->Entry());
  if (aProvider) {
    nsCOMPtr<nsIWebserverUDPProvider> provider = found->second->Provider();
    provider.forget(aProvider);
  }
  return true;
}

// The answer can be out of date once the lock is released, which is why StartProvider checks again
// when it inserts.
bool nsWebserverUDPProviders::HasPort(uint16_t aPort) {
  std::lock_guard<std::mutex> hold(mLock);
  return mRecords.count(aPort) != 0;
}

// Returns a new reference that the caller owns, or null when no listener is registered.
already_AddRefed<nsISystemAdapterListener> nsWebserverUDPProviders::RegisteredAdapterListener() {
  std::lock_guard<std::mutex> hold(mLock);
  nsCOMPtr<nsISystemAdapterListener> listener = mAdapterListener.get();
  return listener.forget();
}

void nsWebserverUDPProviders::Shutdown() {
  StopAll();
  nsCOMPtr<nsISystemManager> system;
  RefPtr<nsWebserverUDPAdapterListener> listener;
  {
    std::lock_guard<std::mutex> hold(mLock);
    system = std::move(mSystem);
    // Moving both members out makes a second call stop at the null check below.
    listener = std::move(mAdapterListener);
  }
  if (!listener) return;
  // Called without mLock: Detach waits for a running notification, and that notification may
  // itself be waiting for mLock, so holding it here would deadlock.
  listener->Detach();
  if (system) system->RemoveAdapterListener(listener);
}
