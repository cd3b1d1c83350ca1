// Builds the user context of a request from the server's credential
// preferences, and keeps the current context of each thread: the user of
// the request that the thread is running, so that code deep inside the
// request finds the user without it being passed down.
#ifndef NSWEBSERVERCONTEXTMANAGER_H
#define NSWEBSERVERCONTEXTMANAGER_H

#include <prthread.h>

#include "nsCOMPtr.h"
#include "nsIPasswordCipher.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverContextManager.h"
#include "nsWeakReference.h"

// {4666afce-656c-4671-94a9-216a533de481}
#define NS_WEBSERVERCONTEXTMANAGER_CID                                             \
  {                                                                                \
    0x4666afce, 0x656c, 0x4671, { 0x94, 0xa9, 0x21, 0x6a, 0x53, 0x3d, 0xe4, 0x81 } \
  }
#define NS_WEBSERVERCONTEXTMANAGER_CONTRACTID "@vemto/webserver/contextmanager;1"

class nsWebserverContextManager final : public nsIWebserverContextManager,
                                        public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERCONTEXTMANAGER

  nsWebserverContextManager() = default;

  // Allocates the per-thread slot, takes the preference service and the
  // password cipher.
  nsresult Init();

 private:
  ~nsWebserverContextManager() = default;

  nsCOMPtr<nsIPrefBranch> mPrefBranch;
  nsCOMPtr<nsIPasswordCipher> mCipher;
  // Each thread's slot holds one reference to its current context, which
  // NSPR's destructor for the index drops when the thread ends.
  PRUintn mThreadIndex = 0;
  bool mHasThreadIndex = false;
};

#endif
