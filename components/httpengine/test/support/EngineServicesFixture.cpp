/*
 * Sets up a component model over a temporary profile for each test and makes parsed request
 * records on demand. SetUp links one library into the profile's components folder, loads that
 * folder, then registers three engine classes; TearDown unwinds it. Request feeds the record's
 * parser from a scripted source instead of a socket.
 */
#include "EngineServicesFixture.h"

#include <filesystem>

#include "HttpTestSupport.h"
#include "auth/nsHttpdBasicAuthenticator.h"
#include "auth/nsHttpdDigestAuthenticator.h"
#include "nsServiceManagerUtils.h"
#include "parser/nsHttpdHeaderParser.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/KeepModuleMapped.h"
#include "vemto/TestClassRegistration.h"
#include "webdav/nsHttpdLockProvider.h"

void EngineServicesTest::SetUp() {
  ASSERT_EQ("", vemto::test::KeepModuleMapped(NETSERVER_MODULE));
  ASSERT_TRUE(mProfile.Create("httpengine"));
  const std::string components = mProfile.Root() + "/components";
  std::filesystem::create_directories(components);
  std::filesystem::create_symlink(NETSERVER_MODULE, components + "/libnetserver.so");
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  auto report = vemto::core::LoadModulesFromDirectory(components);
  // front() runs only when the check fails, so an empty error list is never read.
  ASSERT_TRUE(report.errors.empty()) << report.errors.front();

  static const nsCID kLockProvider = NS_HTTPDLOCKPROVIDER_CID;
  static const nsCID kBasic = NS_HTTPDBASICAUTHENTICATOR_CID;
  static const nsCID kDigest = NS_HTTPDDIGESTAUTHENTICATOR_CID;
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsHttpdLockProvider>(
                       kLockProvider, NS_HTTPDLOCKPROVIDER_CONTRACTID));
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsHttpdBasicAuthenticator>(
                       kBasic, NS_HTTPDBASICAUTHENTICATOR_CONTRACTID));
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsHttpdDigestAuthenticator>(
                       kDigest, NS_HTTPDDIGESTAUTHENTICATOR_CONTRACTID));

  mPrefs = do_GetService("@mozilla.org/preferences-service;1");
  ASSERT_TRUE(mPrefs);
}

void EngineServicesTest::TearDown() {
  // This reference goes while the component model is still up; the profile goes last, since the
  // library was loaded through it.
  mPrefs = nullptr;
  vemto::core::Shutdown();
  mProfile.Remove();
}

RefPtr<nsHttpdMethodProviderData> EngineServicesTest::Request(const std::string& aHead,
                                                              bool aSecure) {
  RefPtr<nsHttpdMethodProviderData> data = new nsHttpdMethodProviderData(nullptr, aSecure);
  nsCOMPtr<nsIInputStream> source = new ScriptedSource(aHead);
  // ASSERT_EQ needs a void function; here a failed parse marks the test failed and the record is
  // still returned.
  EXPECT_EQ(NS_OK, data->Parser().Parse(source, false)) << aHead;
  return data;
}
