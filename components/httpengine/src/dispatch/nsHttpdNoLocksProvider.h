// The lock provider while WebDAV locking is not built: it answers under the
// lock provider's class ID and contract, holds no lock and can take none.
// A request with an "if" header names a lock that cannot exist, so it is
// refused (412); every other request goes on.
#ifndef HTTPENGINE_DISPATCH_NSHTTPDNOLOCKSPROVIDER_H
#define HTTPENGINE_DISPATCH_NSHTTPDNOLOCKSPROVIDER_H

#include "nsIHttpdLockProvider.h"

class nsHttpdNoLocksProvider final : public nsIHttpdLockProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDLOCKPROVIDER

  nsresult Init() { return NS_OK; }

 private:
  ~nsHttpdNoLocksProvider() = default;
};

#endif
