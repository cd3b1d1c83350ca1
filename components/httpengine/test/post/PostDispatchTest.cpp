// A POST goes to the provider of its media type, else to the GET provider;
// the proxy path goes to the forwarding proxy whatever its type.
#include <gtest/gtest.h>

#include <string>

#include "HttpTestSupport.h"
#include "PostTestSupport.h"
#include "nsICategoryManager.h"
#include "nsIHttpdMethodProvider.h"
#include "nsServiceManagerUtils.h"
#include "post/MediaType.h"
#include "post/nsHttpdPostProvider.h"
#include "response/nsHttpdResponse.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFactories.h"

namespace {

// Which stub answered the last request: "get", "post", or "" for neither.
std::string gAnswered;

// Stand-ins for the GET provider and a POST provider: each notes that it
// answered, with 200.
#define STUB_PROVIDER(name, tag)                                        \
  class name final : public nsIHttpdMethodProvider {                    \
   public:                                                              \
    NS_DECL_THREADSAFE_ISUPPORTS                                        \
    NS_IMETHOD DealMethod(nsIHttpdMethodProviderData* aData) override { \
      gAnswered = tag;                                                  \
      return aData->mResponse->SetStatus(200);                          \
    }                                                                   \
                                                                        \
   private:                                                             \
    ~name() = default;                                                  \
  };                                                                    \
  NS_IMPL_ISUPPORTS(name, nsIHttpdMethodProvider)

// Both stubs answer 200, so the status cannot tell them apart; only the tag left in gAnswered
// shows which one the dispatch chose.
STUB_PROVIDER(StubGet, "get")
STUB_PROVIDER(StubPost, "post")

constexpr char kStubPostContract[] = "@vemto/test/post-provider;1";

// The type is cut at the semicolon, stripped of blanks and tabs and put in lower case:
// `Application/JSON+RPC ; charset=utf-8` becomes `application/json+rpc`. With nothing left before
// the semicolon the result is an empty string, not an error.
TEST(MediaTypeTest, TypesAreComparedWithoutCaseBlanksOrParameters) {
  const char* const rows[][2] = {
      {"application/json+rpc", "application/json+rpc"},
      {"Application/JSON+RPC ; charset=utf-8", "application/json+rpc"},
      {" \tapplication/x-amf\t", "application/x-amf"},
      {"application/json+rpc;charset=utf-8", "application/json+rpc"},
      {";charset=utf-8", ""},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(row[1], vemto::httpengine::NormalizedMediaType(nsDependentCString(row[0])).get())
        << row[0];
  }
}

// Lists the POST stub under two media types, and a contract that nothing implements under a third.
// The GET stub is left out on purpose, because one test depends on its absence.
class PostDispatchTest : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    static const nsCID kPostCID = {0x6f1e0c2a, 0x1b1d, 0x4a51, {1, 2, 3, 4, 5, 6, 7, 9}};
    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kPostCID, kStubPostContract,
                                                      vemto::MakeEachTime<StubPost>));
    nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    // The JSON type is there for the request without a Content-Type whose path ends in `.json`.
    for (const char* type : {"application/x-test", "application/json"}) {
      ASSERT_EQ(NS_OK, categories->AddCategoryEntry(NS_HTTPD_POST_PROVIDERS_CATEGORY, type,
                                                    kStubPostContract, false, true, nullptr));
    }
    // A provider that cannot be made counts as none.
    ASSERT_EQ(NS_OK,
              categories->AddCategoryEntry(NS_HTTPD_POST_PROVIDERS_CATEGORY, "application/x-gone",
                                           "@vemto/test/none;1", false, true, nullptr));
    // Made last, with the category entries already in place, so the tests hold whether the entries
    // are read in Init or at each request.
    mProvider = new nsHttpdPostProvider();
    ASSERT_EQ(NS_OK, mProvider->Init());
  }
  void TearDown() override {
    // The provider is released while the component model is still up.
    mProvider = nullptr;
    ComponentModelTest::TearDown();
  }
  void RegisterGetProvider() {
    static const nsCID kGetCID = NS_HTTPDGETPROVIDER_CID;
    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kGetCID, NS_HTTPDGETPROVIDER_CONTRACTID,
                                                      vemto::MakeEachTime<StubGet>));
  }

  RefPtr<nsHttpdPostProvider> mProvider;
};

TEST_F(PostDispatchTest, EachRequestReachesTheProviderOfItsType) {
  RegisterGetProvider();
  struct Row {
    const char* head;
    const char* answered;  // "" when neither provider ran
    uint16_t status;
    bool interim;  // a "100 Continue" was sent
  };
  // An entry whose component cannot be made falls back to GET just like an unknown type. The dot
  // in `/dir.d/file` sits in a directory name and so gives no extension. The interim answer needs
  // both a POST provider and the exact lower-case value `100-continue`. The proxy path is matched
  // with case, and paths below it match too.
  const Row rows[] = {
      {"POST /a HTTP/1.1\r\nContent-Type: application/x-test", "post", 200, false},
      {"POST /a HTTP/1.1\r\nContent-Type: Application/X-Test ; charset=utf-8", "post", 200, false},
      {"POST /a HTTP/1.1\r\nContent-Type: application/x-other", "get", 200, false},
      {"POST /a HTTP/1.1\r\nContent-Type: application/x-gone", "get", 200, false},
      // Without a type the path's extension decides; without one, a GET.
      {"POST /data.json HTTP/1.1", "post", 200, false},
      {"POST /a HTTP/1.1", "get", 200, false},
      {"POST /dir.d/file HTTP/1.1", "get", 200, false},
      {"POST /a HTTP/1.1\r\nContent-Type: application/x-test\r\nExpect: 100-continue", "post", 200,
       true},
      {"POST /a HTTP/1.1\r\nContent-Type: application/x-test\r\nExpect: 100-Continue", "post", 200,
       false},
      {"POST /a HTTP/1.1\r\nExpect: 100-continue", "get", 200, false},
      // The forwarding proxy, which refuses a request without a user.
      {"POST /.admin/.proxy HTTP/1.1\r\nContent-Type: application/x-test", "", 403, false},
      {"POST /.admin/.proxy/more HTTP/1.1", "", 403, false},
      {"POST /.ADMIN/.proxy HTTP/1.1", "get", 200, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.head);
    // The tag is global and the proxy rows run neither stub, so without this they would see the
    // tag of the row before.
    gAnswered.clear();
    // No user context is set on the record, which is what makes the proxy rows end in 403.
    PostRequest request(row.head, "");
    EXPECT_EQ(NS_OK, mProvider->DealMethod(request.record));
    EXPECT_EQ(row.answered, gAnswered);
    EXPECT_EQ(row.status, request.record->Response().Status());
    // The final response is never sent in this test, so the sink holds only what was written
    // during DealMethod.
    EXPECT_EQ(row.interim, request.sink->bytes.find("100 Continue") != std::string::npos);
  }
}

// The GET stub is not registered here. The call still returns NS_OK, because the failure is told
// to the client through the status and not to the caller.
TEST_F(PostDispatchTest, WithoutAGetProviderTheFallbackAnswers501) {
  PostRequest request("POST /a HTTP/1.1", "");
  EXPECT_EQ(NS_OK, mProvider->DealMethod(request.record));
  EXPECT_EQ(501, request.record->Response().Status());
}

}  // namespace
