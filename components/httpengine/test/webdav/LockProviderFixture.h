// The lock provider over the server core's real services, on virtual time:
// locks placed as a LOCK would place them, requests made from heads, and
// the If check's outcome.
#ifndef HTTPENGINE_TEST_WEBDAV_LOCKPROVIDERFIXTURE_H
#define HTTPENGINE_TEST_WEBDAV_LOCKPROVIDERFIXTURE_H

#include <string>

#include "EngineServicesFixture.h"
#include "nsIWebserverContext.h"
#include "webdav/nsHttpdLockProvider.h"

enum class LockKind { Write, Transaction, Upload };

struct IfOutcome {
  nsresult rv = NS_OK;
  bool goOn = false;
  nsCOMPtr<nsISupports> hold;
};

class LockProviderTest : public EngineServicesTest {
 protected:
  static constexpr int64_t kStartMicros = 1'700'000'000'000'000;

  void SetUp() override;
  void TearDown() override;

  // A new provider in place of the one before (its locks go with it).
  void NewProvider();
  // A lock on `path` made by `user` (a context of the server's user, or
  // none), ending `seconds` from now; a transactional lock's transaction
  // is registered under its token.
  RefPtr<nsHttpdLockToken> Lock(vemto::httpengine::LockScope scope, const char* path,
                                uint32_t depth = 0, nsIWebserverContext* user = nullptr,
                                int64_t seconds = 60, LockKind kind = LockKind::Write);
  // A context of the server's user "admin".
  nsCOMPtr<nsIWebserverContext> Admin();
  IfOutcome CheckIf(nsHttpdMethodProviderData* data);

  RefPtr<nsHttpdLockProvider> mProvider;
};

#endif
