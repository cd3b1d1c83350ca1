/*
 * Checks that the Allow header of an OPTIONS answer follows the category of method providers as it
 * stands at each request. A helper runs one request through a new provider and returns the header;
 * the test adds and deletes category entries between calls and compares the results.
 */
#include <gtest/gtest.h>

#include "EngineServicesFixture.h"
#include "files/nsHttpdOptionsProvider.h"
#include "mozilla/RefPtr.h"
#include "nsICategoryManager.h"
#include "nsServiceManagerUtils.h"
#include "response/nsHttpdResponse.h"

namespace {

class OptionsProviderTest : public EngineServicesTest {
 protected:
  // The Allow header of an OPTIONS request of `path`.
  std::string Allow(const char* path) {
    auto data = Request(std::string("OPTIONS ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    RefPtr<nsHttpdOptionsProvider> provider = new nsHttpdOptionsProvider();
    EXPECT_EQ(NS_OK, provider->Init());
    EXPECT_EQ(NS_OK, provider->DealMethod(data));
    EXPECT_EQ(0, data->Response().Status());
    const nsCString* dav = data->Response().FindHeader("Dav"_ns);
    EXPECT_TRUE(dav && dav->EqualsLiteral("1,2"));
    const nsCString* allow = data->Response().FindHeader("Allow"_ns);
    // A missing header gets a text of its own, so it cannot pass for the empty one expected before
    // any method is registered.
    return allow ? allow->get() : "<none>";
  }
};

TEST_F(OptionsProviderTest, NamesTheProvidersRegisteredNow) {
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  EXPECT_EQ("", Allow("/"));
  for (const char* method : {"GET", "HEAD"}) {
    char* old = nullptr;
    ASSERT_EQ(NS_OK, categories->AddCategoryEntry(NS_HTTPD_METHOD_PROVIDERS_CATEGORY, method,
                                                  "@vemto/test/get;1", false, true, &old));
    free(old);
  }
  const std::string both = Allow("/missing/path");
  // Both orders pass, so the test does not depend on how the category lists its entries.
  EXPECT_TRUE(both == "GET,HEAD" || both == "HEAD,GET") << both;
  ASSERT_EQ(NS_OK,
            categories->DeleteCategoryEntry(NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "GET", false));
  EXPECT_EQ("HEAD", Allow("*"));
}

}  // namespace
