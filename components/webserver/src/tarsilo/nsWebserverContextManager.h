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

class nsWebserverContextManager final : public nsIWebserverContextManager,
                                        public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERCONTEXTMANAGER

  nsWebserverContextManager() = default;

  // Takes the per-thread index every manager shares, the preference service and the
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
