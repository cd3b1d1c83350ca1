// Dispatch through one category table with a stub provider: statuses for
// provider results, missing providers, the "if" check and the user context.
#include <gtest/gtest.h>

#include "EngineServicesFixture.h"
#include "StubMethodProvider.h"
#include "dispatch/nsHttpdProvider.h"
#include "nsIWebserverContextManager.h"
#include "nsServiceManagerUtils.h"
#include "response/nsHttpdResponse.h"

namespace {

// The stub's state is static and would carry over into the next test, so it is cleared on both
// sides of each one. The provider under test is new for each test, and Init() has to succeed
// before the test body runs.
class DispatchTest : public EngineServicesTest {
 protected:
  void SetUp() override {
    EngineServicesTest::SetUp();
    StubMethodProvider::Forget();
    StubMethodProvider::RegisterFor({"GET", "HEAD", "PUT", "PROPFIND", "MKCOL"});
    mProvider = new nsHttpdProvider();
    ASSERT_EQ(NS_OK, mProvider->Init());
  }
  void TearDown() override {
    // The provider and the references the stub still holds are released before the base fixture
    // takes the services down.
    mProvider = nullptr;
    StubMethodProvider::Forget();
    EngineServicesTest::TearDown();
  }

  RefPtr<nsHttpdProvider> mProvider;
};

// DealProvider() must return NS_OK in every row, the failing ones too: a mapped failure ends as a
// status and is not passed on. The stub sets 200 before it returns its result, so a row expecting
// 409 also shows that this earlier status was replaced.
TEST_F(DispatchTest, ProviderResultsBecomeStatuses) {
  struct Row {
    nsresult result;
    uint16_t status;
    // The method can change the mapping: NS_ERROR_FILE_ALREADY_EXISTS gives 409 for PUT but 405
    // for MKCOL.
    const char* method = "PUT";
  };
  const Row rows[] = {
      {NS_OK, 200},
      {NS_ERROR_FILE_ALREADY_EXISTS, 409},
      {NS_ERROR_FILE_ALREADY_EXISTS, 405, "MKCOL"},
      {NS_ERROR_FILE_DIR_NOT_EMPTY, 409},
      {NS_ERROR_FILE_NOT_DIRECTORY, 409, "MKCOL"},
      {NS_ERROR_FILE_DESTINATION_NOT_DIR, 409},
      {NS_ERROR_FILE_DISK_FULL, 507},
      {NS_ERROR_FILE_TOO_BIG, 507},
      {NS_ERROR_FILE_NO_DEVICE_SPACE, 507},
      {NS_ERROR_FILE_IS_LOCKED, 423},
      {NS_ERROR_FILE_READ_ONLY, 500},
      {NS_ERROR_FILE_ACCESS_DENIED, 403},
      {NS_ERROR_FILE_NOT_FOUND, 404},
      {NS_ERROR_INVALID_ARG, 400},
      {NS_ERROR_HTTPD_PAYMENT_REQUIRED, 402},
      {NS_ERROR_NOT_IMPLEMENTED, 501},
      {NS_ERROR_HTTPD_BAD_GATEWAY, 502},
      {NS_ERROR_HTTPD_GATEWAY_TIMEOUT, 504},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    StubMethodProvider::sResult = row.result;
    // A new request for each row, so that no status is left from the row before.
    RefPtr<nsHttpdMethodProviderData> data =
        Request(std::string(row.method) + " /f HTTP/1.1\r\n\r\n");
    EXPECT_EQ(NS_OK, mProvider->DealProvider(data));
    EXPECT_EQ(row.status, data->Response().Status());
  }
}

// NS_ERROR_FAILURE has no status of its own, so the caller gets it back unchanged. The single call
// shows that it came from the stub and not from an earlier step of the dispatch.
TEST_F(DispatchTest, UnmappedFailureComesBackForTheLoop) {
  StubMethodProvider::sResult = NS_ERROR_FAILURE;
  RefPtr<nsHttpdMethodProviderData> data = Request("PROPFIND /f HTTP/1.1\r\n\r\n");
  EXPECT_EQ(NS_ERROR_FAILURE, mProvider->DealProvider(data));
  EXPECT_EQ(1, StubMethodProvider::sCalls);
}

// Method names are compared by case: "get" finds nothing although GET is registered. DELETE is a
// real method that the fixture leaves out, and FOO is none at all; the three are answered alike.
TEST_F(DispatchTest, MethodsWithoutProviderAnswer405) {
  for (const char* head :
       {"get / HTTP/1.1\r\n\r\n", "DELETE /f HTTP/1.1\r\n\r\n", "FOO /f HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(head);
    RefPtr<nsHttpdMethodProviderData> data = Request(head);
    EXPECT_EQ(NS_OK, mProvider->DealProvider(data));
    EXPECT_EQ(405, data->Response().Status());
  }
  EXPECT_EQ(0, StubMethodProvider::sCalls);
}

// No lock with this token exists, so the condition fails with 412 before the provider is called.
// The PUT therefore changes nothing.
TEST_F(DispatchTest, IfHeaderNamingAnUnknownLockIsRefused) {
  RefPtr<nsHttpdMethodProviderData> data =
      Request("PUT /f HTTP/1.1\r\nIf: (<opaquelocktoken:x>)\r\n\r\n");
  EXPECT_EQ(NS_OK, mProvider->DealProvider(data));
  EXPECT_EQ(412, data->Response().Status());
  EXPECT_EQ(0, StubMethodProvider::sCalls);
}

TEST_F(DispatchTest, UserContextIsCurrentOnlyWhileTheProviderRuns) {
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.username", "admin"));
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "pw"));
  nsCOMPtr<nsIWebserverContextManager> contexts =
      do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
  ASSERT_TRUE(contexts);
  RefPtr<nsHttpdMethodProviderData> data = Request("GET /f HTTP/1.1\r\n\r\n");
  ASSERT_EQ(NS_OK, contexts->GetContext(u"admin"_ns, "/f"_ns, getter_AddRefs(data->mUserContext)));
  ASSERT_TRUE(data->mUserContext);

  // The second pass makes the provider fail, because the current context has to be cleared on that
  // path as well.
  for (nsresult result : {NS_OK, NS_ERROR_FAILURE}) {
    StubMethodProvider::sResult = result;
    mProvider->DealProvider(data);
    EXPECT_EQ(data->mUserContext, StubMethodProvider::sCurrentContext);
    // The stub reads the request out of the context itself, so this shows that the context carries
    // the very request being dispatched.
    EXPECT_EQ(data->mHeader, StubMethodProvider::sContextRequest);
    nsCOMPtr<nsIWebserverContext> after;
    contexts->GetCurrentContext(getter_AddRefs(after));
    EXPECT_FALSE(after);
  }

  // Without a user, none is current for the provider.
  RefPtr<nsHttpdMethodProviderData> anonymous = Request("GET /f HTTP/1.1\r\n\r\n");
  // The loop left a failure here. It also left its context in sCurrentContext, so the null
  // expected below can only come from this call.
  StubMethodProvider::sResult = NS_OK;
  EXPECT_EQ(NS_OK, mProvider->DealProvider(anonymous));
  EXPECT_FALSE(StubMethodProvider::sCurrentContext);
}

}  // namespace
