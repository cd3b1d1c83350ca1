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

// {57bad781-3b3e-4612-ac04-a2c43720b737}
#define NS_WEBSERVERIOMANAGER_CID                                                  \
  {                                                                                \
    0x57bad781, 0x3b3e, 0x4612, { 0xac, 0x04, 0xa2, 0xc4, 0x37, 0x20, 0xb7, 0x37 } \
  }
#define NS_WEBSERVERIOMANAGER_CONTRACTID "@vemto/webserver/iomanager;1"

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

  // The per-thread slot every manager shares (see Init).
  PRUintn ThreadSlot() const { return mThreadSlot; }

 private:
  ~nsWebserverIOManager() = default;

  nsresult LoadMountPoints();

  nsReadWriteLock mLock;
  PRUintn mThreadSlot = 0;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsISupports> mSecurity;
};

#endif
