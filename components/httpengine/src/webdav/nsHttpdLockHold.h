// What a request holds while its method runs: the locks its "If" text
// named, kept from expiring until the request has ended. Made, used and
// released on the request's thread.
#ifndef HTTPENGINE_WEBDAV_NSHTTPDLOCKHOLD_H
#define HTTPENGINE_WEBDAV_NSHTTPDLOCKHOLD_H

#include <vector>

#include "mozilla/RefPtr.h"
#include "nsISupports.h"
#include "webdav/nsHttpdLockToken.h"

class nsHttpdLockProvider;

class nsHttpdLockHold final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  // Raises the use count of each lock; the caller holds the table's lock.
  nsHttpdLockHold(nsHttpdLockProvider* provider, std::vector<RefPtr<nsHttpdLockToken>> locks);

 private:
  ~nsHttpdLockHold();

  RefPtr<nsHttpdLockProvider> mProvider;
  std::vector<RefPtr<nsHttpdLockToken>> mLocks;
};

#endif
