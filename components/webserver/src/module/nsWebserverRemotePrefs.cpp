#include "module/nsWebserverRemotePrefs.h"

#include <vector>

#include "module/RemoteCaller.h"
#include "module/RemoteChangeRule.h"
#include "module/nsWebserverAdminAccess.h"
#include "module/nsWebserverPrefsAfterChange.h"
#include "module/nsWebserverSecretPrefs.h"
#include "nsError.h"
#include "nsIObserver.h"
#include "nsIPrefService.h"
#include "nsIWebserver.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ClassInfo.h"
#include "vemto/PrefChange.h"

using vemto::webserver::BranchHasRemotelyUnsettablePref;
using vemto::webserver::IsRemotelyUnsettablePref;
using vemto::webserver::IsSecretPref;

namespace {

// What a refused call answers: the caller is told no, which remote calls
// report as 403, rather than a "not available" that reads as "object gone".
constexpr nsresult kRefused = NS_ERROR_FILE_ACCESS_DENIED;
// The change under way did not end within the wait for the player: this
// one changed nothing, and a retry may find the way clear (503).
constexpr nsresult kNotBegun = NS_ERROR_PREFS_OWNER_GONE;
using Change = nsWebserverPrefsAfterChange::Change;

}  // namespace

// Stands between the preference store and a remote caller's observer, so
// that the notification's subject is the filtering service: the store's own
// subject would hand the caller an unfiltered branch.
class nsWebserverRemotePrefObserver final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  nsWebserverRemotePrefObserver(nsWebserverRemotePrefs* aOwner, nsIObserver* aTarget,
                                bool aHoldWeak)
      : mOwner(do_GetWeakReference(static_cast<nsIPrefBranch*>(aOwner))) {
    if (aHoldWeak)
      mWeakTarget = do_GetWeakReference(aTarget);
    else
      mTarget = aTarget;
  }

  bool IsUsable() const { return mTarget || mWeakTarget; }
  // False once a weakly held observer has gone away.
  bool TargetIsAlive() const {
    if (mTarget) return true;
    nsCOMPtr<nsIObserver> target = do_QueryReferent(mWeakTarget);
    return target != nullptr;
  }

  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const char16_t* aData) override {
    // The owner is held weakly: it keeps the adapters, not the other way
    // round. Gone owner, gone target: nothing to tell.
    nsCOMPtr<nsIPrefBranch> owner = do_QueryReferent(mOwner);
    nsCOMPtr<nsIObserver> target = mTarget;
    if (!target && mWeakTarget) target = do_QueryReferent(mWeakTarget);
    if (!owner || !target) return NS_OK;
    return target->Observe(owner, aTopic, aData);
  }

 private:
  ~nsWebserverRemotePrefObserver() = default;

  nsCOMPtr<nsIWeakReference> mOwner;
  nsCOMPtr<nsIObserver> mTarget;
  nsCOMPtr<nsIWeakReference> mWeakTarget;
};

NS_IMPL_ISUPPORTS(nsWebserverRemotePrefObserver, nsIObserver)

NS_IMPL_ADDREF(nsWebserverRemotePrefs)
NS_IMPL_RELEASE(nsWebserverRemotePrefs)
// Remote callers name the service by its category entry, which is no
// interface name: the class information tells them what it answers.
NS_IMPL_CLASSINFO(nsWebserverRemotePrefs, nullptr, nsIClassInfo::THREADSAFE,
                  NS_WEBSERVERREMOTEPREFS_CID, nsIPrefBranch, nsISupportsWeakReference)
NS_IMPL_QUERY_INTERFACE_CI(nsWebserverRemotePrefs, nsIPrefBranch, nsISupportsWeakReference)

// Out of line: the observer records hold the adapter, complete only here.
nsWebserverRemotePrefs::nsWebserverRemotePrefs() = default;

nsresult nsWebserverRemotePrefs::Init() {
  nsresult rv = NS_OK;
  mPrefs = do_GetService(kPrefsContractID, &rv);
  if (NS_FAILED(rv)) return rv;
  return mPrefs ? NS_OK : NS_ERROR_NO_INTERFACE;
}

nsWebserverRemotePrefs::~nsWebserverRemotePrefs() {
  // The store holds the adapters strongly; take them back with the service.
  if (!mPrefs) return;
  for (const ObserverRecord& record : mObservers)
    (void)mPrefs->RemoveObserver(record.domain.c_str(), record.adapter);
}

nsresult nsWebserverRemotePrefs::CheckChange(Change aChange, const char* aName,
                                             vemto::prefs::PrefValue aValue) {
  if (!aName) return NS_OK;  // the store answers for a missing name
  return vemto::webserver::CheckRemoteChange(mPrefs, aChange, aName, aValue,
                                             vemto::webserver::CallerOfCurrentRequest(),
                                             vemto::webserver::CheckedListeners());
}

// Every change holds the process's change lock (vemto::PrefChange) from its
// check to its answer: two changes, each fine alone, could together take the
// administrator's last way in, and none may save or put back another's
// values. A remote caller is told of a change once the preference file
// holds it on disk: the device may lose power right after the answer. A change that
// fails, or whose save fails, is the answer, and is put back whole: an
// error answer means nothing changed. A change that changes nothing saves
// nothing.
nsresult nsWebserverRemotePrefs::Kept(const char* aName, bool aBranch,
                                      const std::function<nsresult()>& aApply) {
  vemto::PrefChange change(mPrefs);
  if (aName) {
    if (aBranch) {
      change.RememberBranch(aName);
    } else {
      change.Remember(aName);
    }
  }
  return change.Keep(aApply());
}

NS_IMETHODIMP nsWebserverRemotePrefs::GetRoot(char** aRoot) { return mPrefs->GetRoot(aRoot); }

// A secret preference is as good as absent: its type is not told either.
NS_IMETHODIMP nsWebserverRemotePrefs::GetPrefType(const char* aName, int32_t* aType) {
  if (aName && IsSecretPref(aName)) {
    if (!aType) return NS_ERROR_NULL_POINTER;
    *aType = PREF_INVALID;
    return NS_OK;
  }
  return mPrefs->GetPrefType(aName, aType);
}

NS_IMETHODIMP nsWebserverRemotePrefs::GetBoolPref(const char* aName, bool* aValue) {
  if (aName && IsSecretPref(aName)) return kRefused;
  return mPrefs->GetBoolPref(aName, aValue);
}

NS_IMETHODIMP nsWebserverRemotePrefs::GetCharPref(const char* aName, char** aValue) {
  if (aName && IsSecretPref(aName)) return kRefused;
  return mPrefs->GetCharPref(aName, aValue);
}

NS_IMETHODIMP nsWebserverRemotePrefs::GetIntPref(const char* aName, int32_t* aValue) {
  if (aName && IsSecretPref(aName)) return kRefused;
  return mPrefs->GetIntPref(aName, aValue);
}

// Secrets other than the server's password may be written; they are only
// never read back.
NS_IMETHODIMP nsWebserverRemotePrefs::SetBoolPref(const char* aName, bool aValue) {
  if (aName && IsRemotelyUnsettablePref(aName)) return kRefused;
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return kNotBegun;
  nsresult rv = CheckChange(Change::Set, aName, vemto::prefs::PrefValue(aValue));
  return NS_FAILED(rv) ? rv
                       : Kept(aName, false, [&] { return mPrefs->SetBoolPref(aName, aValue); });
}

NS_IMETHODIMP nsWebserverRemotePrefs::SetCharPref(const char* aName, const char* aValue) {
  if (aName && IsRemotelyUnsettablePref(aName)) return kRefused;
  if (!aValue) return NS_ERROR_INVALID_ARG;
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return kNotBegun;
  nsresult rv = CheckChange(Change::Set, aName, vemto::prefs::PrefValue(std::string(aValue)));
  return NS_FAILED(rv) ? rv
                       : Kept(aName, false, [&] { return mPrefs->SetCharPref(aName, aValue); });
}

NS_IMETHODIMP nsWebserverRemotePrefs::SetIntPref(const char* aName, int32_t aValue) {
  if (aName && IsRemotelyUnsettablePref(aName)) return kRefused;
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return kNotBegun;
  nsresult rv = CheckChange(Change::Set, aName, vemto::prefs::PrefValue(aValue));
  return NS_FAILED(rv) ? rv : Kept(aName, false, [&] { return mPrefs->SetIntPref(aName, aValue); });
}

NS_IMETHODIMP nsWebserverRemotePrefs::ClearUserPref(const char* aName) {
  if (aName && IsRemotelyUnsettablePref(aName)) return kRefused;
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return kNotBegun;
  nsresult rv = CheckChange(Change::ClearUser, aName);
  return NS_FAILED(rv) ? rv : Kept(aName, false, [&] { return mPrefs->ClearUserPref(aName); });
}

// A lock is no value of the file, but it is a change all the same, made as
// any other: while no other change is under way, so that none puts it back,
// and, in the web-server process, answered once the player has it (or has
// put it back, when it was not answered in time).
NS_IMETHODIMP nsWebserverRemotePrefs::LockPref(const char* aName) {
  if (aName && IsRemotelyUnsettablePref(aName)) return kRefused;
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return kNotBegun;
  return Kept(aName, false, [&] { return mPrefs->LockPref(aName); });
}

NS_IMETHODIMP nsWebserverRemotePrefs::UnlockPref(const char* aName) {
  if (aName && IsRemotelyUnsettablePref(aName)) return kRefused;
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return kNotBegun;
  return Kept(aName, false, [&] { return mPrefs->UnlockPref(aName); });
}

NS_IMETHODIMP nsWebserverRemotePrefs::PrefIsLocked(const char* aName, bool* aLocked) {
  return mPrefs->PrefIsLocked(aName, aLocked);
}

NS_IMETHODIMP nsWebserverRemotePrefs::PrefHasUserValue(const char* aName, bool* aHasValue) {
  return mPrefs->PrefHasUserValue(aName, aHasValue);
}

// A branch that takes a guarded preference along is refused as a whole:
// nothing of it changes, and the caller learns why.
NS_IMETHODIMP nsWebserverRemotePrefs::DeleteBranch(const char* aStartingAt) {
  if (aStartingAt && BranchHasRemotelyUnsettablePref(aStartingAt)) return kRefused;
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return kNotBegun;
  nsresult rv = CheckChange(Change::DeleteBranch, aStartingAt);
  return NS_FAILED(rv) ? rv
                       : Kept(aStartingAt, true, [&] { return mPrefs->DeleteBranch(aStartingAt); });
}

NS_IMETHODIMP nsWebserverRemotePrefs::GetChildList(const char* aStartingAt, uint32_t* aCount,
                                                   char*** aChildren) {
  if (!aChildren) return NS_ERROR_INVALID_ARG;
  uint32_t count = 0;
  char** children = nullptr;
  nsresult rv = mPrefs->GetChildList(aStartingAt, &count, &children);
  if (NS_FAILED(rv)) return rv;
  // Compacted in place: the caller frees the array and its first `kept`
  // names, so the secret names are freed here.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (IsSecretPref(children[i])) {
      NS_Free(children[i]);
    } else {
      children[kept++] = children[i];
    }
  }
  if (aCount) *aCount = kept;
  *aChildren = children;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverRemotePrefs::ResetBranch(const char* aStartingAt) {
  if (aStartingAt && BranchHasRemotelyUnsettablePref(aStartingAt)) return kRefused;
  const auto held = vemto::PrefChange::HoldChangesForCaller();
  if (!held) return kNotBegun;
  nsresult rv = CheckChange(Change::ResetBranch, aStartingAt);
  return NS_FAILED(rv) ? rv
                       : Kept(aStartingAt, true, [&] { return mPrefs->ResetBranch(aStartingAt); });
}

NS_IMETHODIMP nsWebserverRemotePrefs::AddObserver(const char* aDomain, nsIObserver* aObserver,
                                                  bool aHoldWeak) {
  if (!aDomain || !aObserver) return NS_ERROR_INVALID_ARG;
  RefPtr<nsWebserverRemotePrefObserver> adapter =
      new nsWebserverRemotePrefObserver(this, aObserver, aHoldWeak);
  if (!adapter->IsUsable()) return NS_ERROR_INVALID_ARG;  // weakly held, but no weak references
  std::vector<ObserverRecord> gone;                       // released after the lock is dropped
  std::lock_guard<std::mutex> guard(mObserversLock);
  // A weakly held observer that went away leaves its adapter behind; its
  // address may now be a new observer's, so it must not count as present.
  for (auto it = mObservers.begin(); it != mObservers.end();) {
    if (it->adapter->TargetIsAlive()) {
      ++it;
      continue;
    }
    (void)mPrefs->RemoveObserver(it->domain.c_str(), it->adapter);
    gone.push_back(std::move(*it));
    it = mObservers.erase(it);
  }
  for (const ObserverRecord& record : mObservers)
    if (record.observer == aObserver && record.domain == aDomain) return NS_OK;
  nsresult rv = mPrefs->AddObserver(aDomain, adapter, false);
  if (NS_FAILED(rv)) return rv;
  mObservers.push_back({aDomain, aObserver, adapter});
  return NS_OK;
}

NS_IMETHODIMP nsWebserverRemotePrefs::RemoveObserver(const char* aDomain, nsIObserver* aObserver) {
  if (!aDomain || !aObserver) return NS_ERROR_INVALID_ARG;
  RefPtr<nsWebserverRemotePrefObserver> adapter;  // released after the lock is dropped
  {
    std::lock_guard<std::mutex> guard(mObserversLock);
    for (auto it = mObservers.begin(); it != mObservers.end(); ++it) {
      if (it->observer == aObserver && it->domain == aDomain) {
        adapter = it->adapter;
        mObservers.erase(it);
        break;
      }
    }
  }
  if (!adapter) return NS_ERROR_FAILURE;
  return mPrefs->RemoveObserver(aDomain, adapter);
}
