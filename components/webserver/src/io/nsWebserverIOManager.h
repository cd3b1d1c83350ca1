// The storage manager of the server's storage tree, as far as the server
// core relies on it: one instance per process that watches the mount-point
// preferences and category entries. The mount tree itself, its providers
// and its operations belong to the storage tree and come with it.
#ifndef NSWEBSERVERIOMANAGER_H
#define NSWEBSERVERIOMANAGER_H

#include <prthread.h>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverIOManager.h"
#include "nsReadWriteLock.h"
#include "nsWeakReference.h"

class nsWebserverIOManager final : public nsIWebserverIOManager,
                                   public nsIObserver,
                                   public nsThreadSafeSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOMANAGER
  NS_DECL_NSIOBSERVER

  static constexpr const char* kMountPointsBranch = "vemto.webserver.io.mount-points.";
  static constexpr const char* kSecurityContractID = "@vemto/webserver/security;1";

  nsWebserverIOManager() = default;

  // Makes the per-thread slot, takes the preference and storage security
  // services, starts watching the mount-point preferences and category
  // changes, and loads the mount points. The first failure is answered.
  nsresult Init();

 private:
  ~nsWebserverIOManager() = default;

  nsresult LoadMountPoints();

  nsReadWriteLock mLock;
  PRUintn mThreadSlot = 0;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsISupports> mSecurity;
};

#endif
