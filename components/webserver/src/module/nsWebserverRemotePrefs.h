// The preference service that remote callers reach as the web service
// "nsIPref": the inter-process preference service, except that the values
// of secret preferences are never answered and the keys that cannot be set
// remotely (the logging configuration path, the forwarding proxy's
// allow-list, the server's credentials) cannot be changed by any door (see
// nsWebserverSecretPrefs.h): a refusal answers NS_ERROR_FILE_ACCESS_DENIED.
// Every change is judged before it is made (module/RemoteChangeRule.h): it
// is made only if the request carrying it would still be let in and served
// after it, in the running server and at the next start; a listener left
// with settings no connection could work with (as its provider checks
// them), a value of the wrong type or form, or one that would keep the
// caller out, answers NS_ERROR_INVALID_ARG; a locked preference, or a port
// that cannot be bound, NS_ERROR_WEBSERVER_CONFLICT. Nothing changes then.
// A change that is made is saved to the preference file before it answers;
// a failed change or save is its answer, with the change put back.
// Observers registered through it see this service as the subject of their
// notifications, never the unfiltered one.
#ifndef NSWEBSERVERREMOTEPREFS_H
#define NSWEBSERVERREMOTEPREFS_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "module/nsWebserverPrefsAfterChange.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsWeakReference.h"

class nsWebserverRemotePrefObserver;

class nsWebserverRemotePrefs final : public nsIPrefBranch, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPREFBRANCH

  static constexpr const char* kPrefsContractID = "@vemto/ipc/prefs;1";

  nsWebserverRemotePrefs();

  // Takes the inter-process preference service.
  nsresult Init();

 private:
  ~nsWebserverRemotePrefs();

  // NS_OK when the rule lets the caller's change be made.
  nsresult CheckChange(nsWebserverPrefsAfterChange::Change aChange, const char* aName,
                       vemto::prefs::PrefValue aValue = {});

  // Runs aApply, a change of the name aName (or of its branch), and saves
  // it when it changed a value: NS_OK once kept, else the failure with
  // every value the change touched as it was.
  nsresult Kept(const char* aName, bool aBranch, const std::function<nsresult()>& aApply);

  struct ObserverRecord {
    std::string domain;
    nsIObserver* observer;  // identity only; the adapter holds it
    RefPtr<nsWebserverRemotePrefObserver> adapter;
  };

  nsCOMPtr<nsIPrefBranch> mPrefs;
  std::mutex mObserversLock;
  std::vector<ObserverRecord> mObservers;
};

#endif
