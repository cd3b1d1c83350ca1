// Keeping the mount tree in step with its configuration: notifications
// ask for a rebuild, rebuilds are merged and run a moment later on the
// main thread, and unmounts last until their thread lets go of its guard.
#include <cstring>

#include "Log4Sequence.h"
#include "io/nsWebserverIOManager.h"
#include "mozilla/RefPtr.h"
#include "nsIWeakReference.h"
#include "nsReadWriteLockGuards.h"
#include "nsThreadUtils.h"
#include "vemto/threads/nsTimerCallback.h"

namespace {

// Runs the reload loop of a manager that is still there when it fires.
class DeferredReload final : public vemto::threads::nsTimerCallback {
 public:
  explicit DeferredReload(nsIWeakReference* aManager) : mManager(aManager) {}

  NS_IMETHOD Notify(nsITimer*) override {
    nsCOMPtr<nsIWebserverIOManager> manager = do_QueryReferent(mManager);
    if (!manager) return NS_ERROR_NOT_AVAILABLE;
    return static_cast<nsWebserverIOManager*>(manager.get())->ManagePrefs();
  }

 private:
  const nsCOMPtr<nsIWeakReference> mManager;
};

}  // namespace

// Held by the callers of unmounts on one thread; the last release asks for
// the rebuild that brings the configured mount points back.
class nsWebserverIOReloadGuard final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  explicit nsWebserverIOReloadGuard(nsWebserverIOManager* aManager) : mManager(aManager) {}

 private:
  ~nsWebserverIOReloadGuard() {
    (void)mManager->RequestReload();
    mManager->ClearReloadGuard();
  }

  const RefPtr<nsWebserverIOManager> mManager;
};

// Plain count: a guard belongs to the thread that obtained it.
NS_IMPL_ISUPPORTS(nsWebserverIOReloadGuard, nsISupports)

NS_IMETHODIMP nsWebserverIOManager::Observe(nsISupports*, const char* aTopic,
                                            const char16_t* aData) {
  if (mReloadPending) return NS_OK;  // the coming rebuild reads everything anew
  if (!aTopic) return NS_OK;
  if (!strcmp(aTopic, "nsPref:changed")) {
    // Only the records' branch and the variables they name are observed;
    // any change of either may change the tree.
    return RequestReload();
  }
  if (!strcmp(aTopic, "xpcom-category-entry-added") ||
      !strcmp(aTopic, "xpcom-category-entry-removed")) {
    if (aData && nsDependentString(aData).EqualsASCII(kMountPointsCategory)) return RequestReload();
  }
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOManager::RequestReload() {
  if (mReloadPending.exchange(true)) return NS_OK;
  if (mReloadRunning) return NS_OK;  // the running loop sees the flag
  nsCOMPtr<nsIWeakReference> self;
  nsresult rv = GetWeakReference(getter_AddRefs(self));
  if (NS_SUCCEEDED(rv)) {
    nsCOMPtr<nsIThread> mainThread;
    rv = NS_GetMainThread(getter_AddRefs(mainThread));
    if (NS_SUCCEEDED(rv)) {
      RefPtr<DeferredReload> call = new DeferredReload(self);
      rv =
          vemto::threads::NS_InvokeLater(call, mainThread, nsITimer::TYPE_ONE_SHOT, kReloadDelayMs);
    }
  }
  if (NS_FAILED(rv)) {
    // Left set, the flag would absorb every later request: the tree would
    // never be rebuilt again. The next request tries anew.
    mReloadPending = false;
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_ERROR(logger, "The storage tree's rebuild could not be scheduled (0x%08x)", unsigned(rv));
  }
  return NS_OK;
}

nsresult nsWebserverIOManager::ManagePrefs() {
  nsresult result = NS_OK;
  mReloadRunning = true;
  for (;;) {
    while (mReloadPending.exchange(false)) result = ManagePrefsInner();
    mReloadRunning = false;
    // A request that saw the loop running just before it ended left its
    // rebuild to the loop: take it up.
    if (!mReloadPending || mReloadRunning.exchange(true)) break;
  }
  return result;
}

nsresult nsWebserverIOManager::UmountInner(const nsAString& aPath, const nsACString& aSpec,
                                           UmountFunction aUmount, nsISupports** aGuard) {
  NS_ENSURE_ARG_POINTER(aGuard);
  *aGuard = nullptr;
  bool changed = false;
  {
    nsAutoExclusiveLock lock(&mTreeLock);
    if (!mNode) return NS_OK;
    const nsString path(aPath);
    nsIOProviderNode* parent = nullptr;
    nsIOProviderNode* node = mNode.get();
    nsString key;
    int32_t index = 1;
    int32_t slash = 0;
    while ((slash = path.FindChar(u'/', index)) > 0) {
      key = Substring(path, index, slash + 1 - index);
      auto child = node->mChildren.find(key);
      if (child == node->mChildren.end()) return NS_OK;
      parent = node;
      node = child->second.get();
      index = slash + 1;
    }
    if (!parent) return NS_OK;
    changed = aUmount(parent, key, aSpec);
  }
  if (changed) GetReloadGuard(aGuard);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverIOManager::UmountPath(const nsAString& aPath, nsISupports** aGuard) {
  return UmountInner(
      aPath, ""_ns,
      [](nsIOProviderNode* aParent, const nsString& aKey, const nsACString&) {
        aParent->mChildren.erase(aKey);
        return true;
      },
      aGuard);
}

NS_IMETHODIMP nsWebserverIOManager::UmountPathAndSpec(const nsAString& aPath,
                                                      const nsACString& aSpec,
                                                      nsISupports** aGuard) {
  return UmountInner(
      aPath, aSpec,
      [](nsIOProviderNode* aParent, const nsString& aKey, const nsACString& aWanted) {
        nsIOProviderNode* node = aParent->mChildren[aKey].get();
        bool removed = false;
        for (auto element = node->mProviders.begin(); element != node->mProviders.end();
             ++element) {
          nsAutoCString spec;
          nsresult rv = (*element)->mProvider->GetSpec(spec);
          NS_ENSURE_SUCCESS(rv, false);
          if (spec.Equals(aWanted)) {
            node->mProviders.erase(element);
            removed = true;
            break;
          }
        }
        // A node left with neither mounts nor mount points below it is of
        // no use; one that still leads to mount points stays with them.
        if (node->mProviders.empty() && node->mChildren.empty()) aParent->mChildren.erase(aKey);
        return removed;
      },
      aGuard);
}

void nsWebserverIOManager::GetReloadGuard(nsISupports** aGuard) {
  auto* guard = static_cast<nsWebserverIOReloadGuard*>(PR_GetThreadPrivate(mThreadSlot));
  if (!guard) {
    guard = new nsWebserverIOReloadGuard(this);
    (void)PR_SetThreadPrivate(mThreadSlot, guard);
  }
  guard->AddRef();
  *aGuard = guard;
}

void nsWebserverIOManager::ClearReloadGuard() { (void)PR_SetThreadPrivate(mThreadSlot, nullptr); }
