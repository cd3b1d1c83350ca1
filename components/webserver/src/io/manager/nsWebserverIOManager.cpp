#include "io/nsWebserverIOManager.h"

#include "Log4Sequence.h"
#include "module/SharedThreadIndex.h"
#include "mozilla/RefPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIMutableArray.h"
#include "nsIObserverService.h"
#include "nsIPrefService.h"
#include "nsIWeakReference.h"
#include "nsReadWriteLockGuards.h"
#include "nsServiceManagerUtils.h"

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

void LeaveThreadValue(void*) {
  // A guard clears its own slot when it goes; the slot never owns it.
}

// The thread's reload guard: one index for every manager the library makes.
constinit vemto::webserver::SharedThreadIndex gReloadGuardIndex(LeaveThreadValue);

// Holds a weakly registered listener: it answers NS_ERROR_NOT_IMPLEMENTED
// once the listener is gone, which ends its registration.
class nsWebserverIOWeakListener final : public nsIWebserverIOManagerListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  explicit nsWebserverIOWeakListener(nsIWeakReference* aListener) : mListener(aListener) {}

  NS_IMETHOD OnMountPointsChanged(nsIWebserverIOManager* aManager) override {
    nsCOMPtr<nsIWebserverIOManagerListener> listener = do_QueryReferent(mListener);
    if (!listener) return NS_ERROR_NOT_IMPLEMENTED;
    (void)listener->OnMountPointsChanged(aManager);
    return NS_OK;
  }

 private:
  ~nsWebserverIOWeakListener() = default;
  const nsCOMPtr<nsIWeakReference> mListener;
};

NS_IMPL_ISUPPORTS(nsWebserverIOWeakListener, nsIWebserverIOManagerListener)

}  // namespace

NS_IMPL_ADDREF(nsWebserverIOManager)
NS_IMPL_RELEASE(nsWebserverIOManager)
NS_IMPL_QUERY_INTERFACE(nsWebserverIOManager, nsIWebserverIOManager, nsIObserver,
                        nsISupportsWeakReference)

nsWebserverIOManager::~nsWebserverIOManager() {
  mChangeListeners.clear();
  mObservedPrefs.clear();
  mSecurity = nullptr;
  mPrefBranch = nullptr;
  mNode.reset();
}

nsresult nsWebserverIOManager::Init() {
  NS_ENSURE_TRUE(gReloadGuardIndex.Get(&mThreadSlot) == PR_SUCCESS, NS_ERROR_FAILURE);
  mReloadPending = true;

  nsresult rv = NS_OK;
  mPrefBranch = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The device may have no storage security service; nothing is refused
  // then, and that is worth a line in the log.
  mSecurity = do_GetService(NS_WEBSERVERSECURITY_CONTRACTID);
  if (!mSecurity) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_WARN(logger, "No storage security service (%s): storage paths are not access-checked",
              NS_WEBSERVERSECURITY_CONTRACTID);
  }

  // Weakly held: the manager lives as long as the module's slot, and the
  // services must not keep it alive beyond that.
  rv = mPrefBranch->AddObserver(kMountPointsBranch, this, true);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observers->AddObserver(this, "xpcom-category-entry-added", true);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observers->AddObserver(this, "xpcom-category-entry-removed", true);
  NS_ENSURE_SUCCESS(rv, rv);

  return ManagePrefs();
}

NS_IMETHODIMP nsWebserverIOManager::GetProviders(nsIArray** aProviders) {
  NS_ENSURE_ARG_POINTER(aProviders);
  nsAutoSharedLock lock(&mTreeLock);
  NS_ENSURE_TRUE(mNode, NS_ERROR_FAILURE);
  vemto::webserver::ProviderList all;
  vemto::webserver::GetAllProviders(mNode.get(), all);
  vemto::webserver::SortByPrecedence(all);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_ARRAY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto element = all.rbegin(); element != all.rend(); ++element) {
    rv = array->AppendElement((*element)->mProvider, false);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  array.forget(aProviders);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOManager::AddChangeListener(nsIWebserverIOManagerListener* aListener,
                                                      bool aWeak) {
  // A null holder would fail the next rebuild's notification.
  NS_ENSURE_ARG_POINTER(aListener);
  if (!aWeak) {
    mChangeListeners.push_back({aListener, aListener});
    return NS_OK;
  }
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupportsWeakReference> weakSupport = do_QueryInterface(aListener, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWeakReference> weak;
  rv = weakSupport->GetWeakReference(getter_AddRefs(weak));
  NS_ENSURE_SUCCESS(rv, rv);
  mChangeListeners.push_back({new nsWebserverIOWeakListener(weak), aListener});
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOManager::RemoveChangeListener(nsIWebserverIOManagerListener* aListener) {
  for (auto record = mChangeListeners.begin(); record != mChangeListeners.end(); ++record) {
    if (record->key == aListener) {
      mChangeListeners.erase(record);
      break;
    }
  }
  return NS_OK;
}

void nsWebserverIOManager::NotifyListeners() {
  // A listener may add or remove listeners while it is told: walk a copy,
  // and drop a finished registration by its holder, wherever it is now.
  std::vector<ListenerRecord> records = mChangeListeners;
  for (const ListenerRecord& record : records) {
    if (record.holder->OnMountPointsChanged(this) != NS_ERROR_NOT_IMPLEMENTED) continue;
    for (auto kept = mChangeListeners.begin(); kept != mChangeListeners.end(); ++kept) {
      if (kept->holder == record.holder) {
        mChangeListeners.erase(kept);
        break;
      }
    }
  }
}

bool nsWebserverIOManager::Refused(const nsAString& aPath, nsIWebserverContext* aContext) {
  if (!mSecurity) return false;
  bool allowed = false;
  return NS_FAILED(mSecurity->CheckAccess(aPath, aContext, &allowed)) || !allowed;
}
