/*
 * Mounts a folder of the test profile as a writable storage at "/", registers the DELETE, MKCOL
 * and COPY/MOVE providers with a stub security service, and plays single requests through them.
 * Run parses the request head, applies the If check, finds the provider by a contract id built
 * from the method, and copies the response's status and Location into a MethodAnswer. The file
 * helpers go straight to the disk, past locks and security, so tests can compare an answer with
 * what it left behind. SetUp has to finish before any request runs.
 */
#include "StorageMethodsFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "response/nsHttpdResponse.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TestClassRegistration.h"
#include "webdav/nsHttpdCopyMoveProvider.h"
#include "webdav/nsHttpdDeleteProvider.h"
#include "webdav/nsHttpdMkcolProvider.h"

namespace fs = std::filesystem;

// Calls EngineServicesTest::SetUp directly and so skips LockProviderTest's own; mProvider is
// filled from the service further down instead.
void StorageMethodsTest::SetUp() {
  // The lock provider here is the service the methods bind, not a new one.
  EngineServicesTest::SetUp();
  vemto::clock::UseVirtualTime(kStartMicros);
  mStorage = mProfile.Root() + "/www";
  fs::create_directories(mStorage);
  // A sibling of www and not a folder inside it, so the provider's temporary files don't show up
  // under a storage path.
  fs::create_directories(mProfile.Root() + "/www-tmp");
  const std::string record = "vemto.webserver.io.mount-points.www.";
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref((record + "contract-id").c_str(),
                                       "@vemto/webserver/fileioprovider;1"));
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref((record + "base-uri").c_str(), "file:///www/"));
  ASSERT_EQ(NS_OK,
            mPrefs->SetCharPref((record + "temporary-directory").c_str(), "file:///www-tmp/"));
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref((record + "mount-point").c_str(), "/"));
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref((record + "can-read").c_str(), true));
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref((record + "can-write").c_str(), true));
  // The whole storage is one authentication domain by default. A test that needs an open path next
  // to a closed one narrows this.
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.auth-domains", "/"));

  // The fixture keeps a reference to the very instance it registers, so a test can change the
  // refused paths and read the questions asked between requests.
  mSecurity = new vemto::test::StubSecurity();
  ASSERT_EQ(NS_OK, vemto::test::StubSecurity::Register(mSecurity));
  static const nsCID kDeleteCID = NS_HTTPDDELETEPROVIDER_CID;
  static const nsCID kMkcolCID = NS_HTTPDMKCOLPROVIDER_CID;
  static const nsCID kCopyMoveCID = NS_HTTPDCOPYMOVEPROVIDER_CID;
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsHttpdDeleteProvider>(
                       kDeleteCID, NS_HTTPDDELETEPROVIDER_CONTRACTID));
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsHttpdMkcolProvider>(
                       kMkcolCID, NS_HTTPDMKCOLPROVIDER_CONTRACTID));
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsHttpdCopyMoveProvider>(
                       kCopyMoveCID, NS_HTTPDCOPYMOVEPROVIDER_CONTRACTID));
  static const nsCID kLockProviderCID = NS_HTTPDLOCKPROVIDER_CID;
  nsCOMPtr<nsIHttpdLockProvider> locks = do_GetService(kLockProviderCID);
  ASSERT_TRUE(locks);
  // The downcast holds because this class ID belongs to nsHttpdLockProvider. Since it is the
  // shared service, a lock taken through mProvider also stops the requests made by Run.
  mProvider = static_cast<nsHttpdLockProvider*>(locks.get());
  mAdmin = Admin();
}

// The fixture's own references go first, so that none of them is left when the parent takes its
// services down.
void StorageMethodsTest::TearDown() {
  mAdmin = nullptr;
  mSecurity = nullptr;
  LockProviderTest::TearDown();
}

// A failed If check answers 400 and an unmet one 412, both before any provider is looked up, with
// rv still NS_OK. If no provider is found the status stays 0, which matches no expected answer.
MethodAnswer StorageMethodsTest::Run(const std::string& aHead, nsIWebserverContext* aUser,
                                     const std::string& aBody) {
  MethodAnswer answer;
  // The Host line and the closing blank line are appended as they are, so each line of aHead must
  // already end in CRLF.
  const std::string host = mHost.empty() ? "" : "Host: " + mHost + "\r\n";
  RefPtr<nsHttpdMethodProviderData> data = Request(aHead + host + "\r\n", mSecure);
  nsCOMPtr<nsIInputStream> body;
  // The size is given explicitly, so a body with zero bytes in it isn't cut short.
  EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(body),
                                            nsDependentCString(aBody.c_str(), aBody.size())));
  data->mBody = body;
  data->mBodyLength = aBody.size();
  data->mUserContext = aUser;
  data->mAuthenticates = mAuthenticates;
  const IfOutcome check = CheckIf(data);
  if (NS_FAILED(check.rv)) {
    answer.status = 400;
    return answer;
  }
  if (!check.goOn) {
    answer.status = 412;
    return answer;
  }
  nsAutoCString method;
  EXPECT_EQ(NS_OK, data->mHeader->GetMethod(method));
  nsAutoCString contract("@vemto/httpd/method-providers/");
  // COPY and MOVE share one provider: both give "@vemto/httpd/method-providers/copy-move;1", while
  // MKCOL gives "@vemto/httpd/method-providers/mkcol;1".
  if (method.EqualsLiteral("COPY") || method.EqualsLiteral("MOVE")) {
    contract.AppendLiteral("copy-move");
  } else {
    contract.Append(method);
  }
  ToLowerCase(contract);
  contract.AppendLiteral(";1");
  nsCOMPtr<nsIHttpdMethodProvider> provider = do_GetService(contract.get());
  EXPECT_TRUE(provider) << contract.get();
  if (!provider) return answer;
  answer.rv = provider->DealMethod(data);
  answer.status = data->Response().Status();
  if (const nsCString* location = data->Response().FindHeader("Location"_ns))
    answer.location = location->get();
  return answer;
}

// Replaces an existing file. The parent directory must exist already, as the stream creates none.
void StorageMethodsTest::Write(const std::string& aPath, const std::string& aContent) {
  std::ofstream(OnDisk(aPath), std::ios::binary) << aContent;
}

void StorageMethodsTest::MakeDirectory(const std::string& aPath) {
  fs::create_directories(OnDisk(aPath));
}

// A missing file reads as an empty string, the same as an empty file; use Exists to tell them
// apart.
std::string StorageMethodsTest::Read(const std::string& aPath) {
  std::ifstream in(OnDisk(aPath), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The error_code overload doesn't throw: a path that can't be examined counts as absent.
bool StorageMethodsTest::Exists(const std::string& aPath) {
  std::error_code ec;
  return fs::exists(OnDisk(aPath), ec);
}
