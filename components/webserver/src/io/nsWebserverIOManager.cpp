#include "io/nsWebserverIOManager.h"

#include <mutex>

#include "Log4Sequence.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"

namespace {

void LeaveThreadValue(void*) {
  // The slot only ever lends a pointer to the running request; the request
  // owns what it points at.
}

// NSPR has a small fixed number of thread-private indexes and no way to
// give one back, so one index serves every manager of the process instead of
// each Init (every retry after a failure, every restart of the component
// model in one process) using up another.
PRStatus SharedThreadSlot(PRUintn* aSlot) {
  static std::once_flag once;
  static PRStatus status = PR_FAILURE;
  static PRUintn slot = 0;
  std::call_once(once, [] { status = PR_NewThreadPrivateIndex(&slot, LeaveThreadValue); });
  *aSlot = slot;
  return status;
}

}  // namespace

NS_IMPL_ADDREF(nsWebserverIOManager)
NS_IMPL_RELEASE(nsWebserverIOManager)
NS_IMPL_QUERY_INTERFACE(nsWebserverIOManager, nsIWebserverIOManager, nsIObserver,
                        nsISupportsWeakReference)

nsresult nsWebserverIOManager::Init() {
  PRStatus status = SharedThreadSlot(&mThreadSlot);
  NS_ENSURE_TRUE(status == PR_SUCCESS, NS_ERROR_FAILURE);

  nsresult rv = NS_OK;
  mPrefs = do_GetService("@mozilla.org/preferences-service;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The storage security service is a platform service that this build does
  // not have yet; storage works without it, and says so.
  mSecurity = do_GetService(kSecurityContractID);
  if (!mSecurity) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_WARN(logger, "No storage security service (%s): changes are not access-checked",
              kSecurityContractID);
  }

  // Weakly held: the manager lives as long as the module's slot, and the
  // services must not keep it alive beyond that.
  rv = mPrefs->AddObserver(kMountPointsBranch, this, true);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observers->AddObserver(this, "xpcom-category-entry-added", true);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observers->AddObserver(this, "xpcom-category-entry-removed", true);
  NS_ENSURE_SUCCESS(rv, rv);

  rv = LoadMountPoints();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsWebserverIOManager::LoadMountPoints() {
  // The mount tree comes with the storage tree; until then there is nothing
  // to mount.
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOManager::Observe(nsISupports*, const char*, const char16_t*) {
  // Changes of the mount points are applied by the storage tree.
  return NS_OK;
}
