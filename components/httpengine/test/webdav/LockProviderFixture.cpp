#include "LockProviderFixture.h"

#include "nsIWebserverContextManager.h"
#include "nsIWebserverIOTransaction.h"
#include "nsServiceManagerUtils.h"
#include "vemto/Clock.h"

using vemto::httpengine::LockDescription;
using vemto::httpengine::LockScope;

void LockProviderTest::SetUp() {
  EngineServicesTest::SetUp();
  vemto::clock::UseVirtualTime(kStartMicros);
  NewProvider();
}

void LockProviderTest::TearDown() {
  mProvider = nullptr;
  EngineServicesTest::TearDown();
}

void LockProviderTest::NewProvider() {
  mProvider = new nsHttpdLockProvider();
  ASSERT_EQ(NS_OK, mProvider->Init());
}

RefPtr<nsHttpdLockToken> LockProviderTest::Lock(LockScope aScope, const char* aPath,
                                                uint32_t aDepth, nsIWebserverContext* aUser,
                                                int64_t aSeconds, LockKind aKind) {
  LockDescription description;
  description.scope = aScope;
  description.depth = aDepth;
  description.transactional = aKind != LockKind::Write;
  description.committable = aKind != LockKind::Upload;
  description.expiry = vemto::clock::NowMicroseconds() + aSeconds * 1'000'000;
  description.path.Assign(aPath);
  description.decodedPath.AssignASCII(aPath);
  RefPtr<nsHttpdLockToken> lock;
  EXPECT_EQ(NS_OK, mProvider->NewLock(std::move(description), aUser, lock));
  EXPECT_EQ(NS_OK, mProvider->PlaceLock(lock)) << aPath;
  if (aKind != LockKind::Write) {
    nsCOMPtr<nsIWebserverIOTransactionManager> transactions =
        do_GetService(NS_WEBSERVERIOTRANSACTIONMANAGER_CONTRACTID);
    nsCOMPtr<nsIWebserverIOTransaction> transaction;
    EXPECT_EQ(NS_OK, transactions->CreateTransaction(lock->Token(), getter_AddRefs(transaction)));
  }
  return lock;
}

nsCOMPtr<nsIWebserverContext> LockProviderTest::Admin() {
  EXPECT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.username", "admin"));
  EXPECT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "pw"));
  nsCOMPtr<nsIWebserverContextManager> contexts =
      do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
  nsCOMPtr<nsIWebserverContext> context;
  EXPECT_EQ(NS_OK, contexts->GetContext(u"admin"_ns, "/"_ns, getter_AddRefs(context)));
  return context;
}

IfOutcome LockProviderTest::CheckIf(nsHttpdMethodProviderData* aData) {
  IfOutcome outcome;
  outcome.rv = mProvider->CheckIfHeader(aData, getter_AddRefs(outcome.hold), &outcome.goOn);
  return outcome;
}
