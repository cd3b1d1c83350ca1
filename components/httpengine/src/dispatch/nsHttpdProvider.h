// The HTTP protocol provider: the service the server core hands the
// engine's connections to. Dispatch sends each request to the method
// provider registered for its method and turns the provider's failures into
// HTTP statuses. One object serves every worker thread; its services are
// bound by Init before it is handed out and only read afterwards.
#ifndef HTTPENGINE_DISPATCH_NSHTTPDPROVIDER_H
#define HTTPENGINE_DISPATCH_NSHTTPDPROVIDER_H

#include <map>
#include <mutex>

#include "loop/ConnectionServices.h"
#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIHttpdLockProvider.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverListenerCheck.h"
#include "nsIWebserverProvider.h"
#include "nsIWebserverSessionManager.h"

class nsHttpdMethodProviderData;

class nsHttpdProvider final : public nsIWebserverProvider,
                              public nsIWebserverListenerCheck,
                              public vemto::httpengine::ConnectionServices {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERPROVIDER
  NS_DECL_NSIWEBSERVERLISTENERCHECK

  // Binds the server core's session and context managers, the preferences,
  // the lock provider and the category manager, then makes every registered
  // method provider once so that none is first made during a request.
  nsresult Init();

  // Dispatches one parsed request. NS_OK whenever a status is on the
  // response; a provider failure that names no status comes back as it was.
  nsresult DealProvider(nsHttpdMethodProviderData* data) override;

  // For the connection loop; bound once Init succeeded.
  nsIPrefBranch* Prefs() const override { return mPrefs; }
  nsIWebserverSessionManager* SessionManager() const override { return mSessionManager; }

 private:
  ~nsHttpdProvider() = default;

  nsresult MakeMethodProviders();
  // Sets *redirected when the response now holds the redirect (or the 400
  // for a host it will not copy).
  nsresult RedirectRoot(nsHttpdMethodProviderData* data, bool* redirected);
  nsresult CallMethodProvider(nsHttpdMethodProviderData* data);
  // A 405 names the methods that are answered.
  nsresult SetAllow(nsHttpdMethodProviderData* data);

  nsCOMPtr<nsIWebserverSessionManager> mSessionManager;
  nsCOMPtr<nsIWebserverContextManager> mContextManager;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIHttpdLockProvider> mLockProvider;
  nsCOMPtr<nsICategoryManager> mCategoryManager;

  // The fault last told for each listener: a listener the server keeps
  // retrying is told about once, and again only when its fault changes.
  std::mutex mFaultsLock;
  std::map<nsCString, nsCString> mFaultsTold;
};

#endif
