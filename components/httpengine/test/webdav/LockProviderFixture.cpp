/*
 * Builds a lock provider over a writable disk mount at "/" and a clock that tests move by hand.
 * SetUp makes the folders and mount prefs first, then fixes the time, then creates the provider.
 * Lock follows the provider's own two steps, making a token and then placing it, while CheckIf
 * hands back the If check's result together with its hold. The provider in mProvider is shared by
 * these helpers and replaced by NewProvider.
 */
#include "LockProviderFixture.h"

#include <filesystem>

#include "nsIWebserverContextManager.h"
#include "nsIWebserverIOTransaction.h"
#include "nsServiceManagerUtils.h"
#include "vemto/Clock.h"

using vemto::httpengine::LockDescription;
using vemto::httpengine::LockScope;

void LockProviderTest::SetUp() {
  EngineServicesTest::SetUp();
  // A storage on the disk at "/": a lock is filed under what its path
  // reaches there, and a new one needs its collection.
  std::filesystem::create_directories(mProfile.Root() + "/data/www");
  std::filesystem::create_directories(mProfile.Root() + "/data/www-tmp");
  const std::string branch = "vemto.webserver.io.mount-points.www.";
  mPrefs->SetCharPref((branch + "contract-id").c_str(), "@vemto/webserver/fileioprovider;1");
  mPrefs->SetCharPref((branch + "base-uri").c_str(), "file:///data/www/");
  mPrefs->SetCharPref((branch + "temporary-directory").c_str(), "file:///data/www-tmp/");
  mPrefs->SetCharPref((branch + "mount-point").c_str(), "/");
  mPrefs->SetBoolPref((branch + "can-read").c_str(), true);
  mPrefs->SetBoolPref((branch + "can-write").c_str(), true);
  vemto::clock::UseVirtualTime(kStartMicros);
  NewProvider();
}

// The provider is released while the services of the base fixture are still up.
void LockProviderTest::TearDown() {
  mProvider = nullptr;
  EngineServicesTest::TearDown();
}

void LockProviderTest::NewProvider() {
  mProvider = new nsHttpdLockProvider();
  // A failed assertion leaves only this helper; the calling SetUp or test runs on.
  ASSERT_EQ(NS_OK, mProvider->Init());
}

RefPtr<nsHttpdLockToken> LockProviderTest::Lock(LockScope aScope, const char* aPath,
                                                uint32_t aDepth, nsIWebserverContext* aUser,
                                                int64_t aSeconds, LockKind aKind) {
  LockDescription description;
  description.scope = aScope;
  description.depth = aDepth;
  // Write gives a plain committable lock, Transaction a transactional committable one, and Upload
  // a transactional one that is not committable.
  description.transactional = aKind != LockKind::Write;
  description.committable = aKind != LockKind::Upload;
  // Expiry is an absolute time in microseconds: 10 seconds from kStartMicros is
  // 1'700'000'010'000'000.
  description.expiry = vemto::clock::NowMicroseconds() + aSeconds * 1'000'000;
  description.path.Assign(aPath);
  description.decodedPath.AssignASCII(aPath);
  RefPtr<nsHttpdLockToken> lock;
  EXPECT_EQ(NS_OK, mProvider->NewLock(std::move(description), aUser, lock));
  // A refusal is recorded as a test failure, yet the token is still returned without a place in
  // the table.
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
