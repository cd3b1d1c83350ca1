// The module's classes and categories through the component manager, with
// the server core's module loaded beside it as in the host.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <thread>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIFactory.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIHttpdLockProvider.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdWebservices.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsIWebserverProvider.h"
#include "nsIWebserverSessionManager.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/KeepModuleMapped.h"
#include "vemto/TemporaryProfile.h"

namespace fs = std::filesystem;

namespace {

// Loads the HTTP engine's module and the server core's module into a fresh component registry for
// each test, then looks at what they registered. The fixture builds a profile directory with links
// to both libraries, starts the registry and loads from there; teardown undoes this in reverse.
// The tests then ask for objects by contract ID and compare pointers, error codes or category
// entries. Two of them register constructors that refuse, to count the provider's initialisations
// or to make one fail. The walk counter is global and is reset during setup.
constexpr nsCID kSessionManagerCID = NS_WEBSERVERSESSIONMANAGER_CID;

// Counts how often the provider's Init walks the method providers: the one
// registered here refuses, so no service keeps it and every walk asks again.
std::atomic<int> gWalks{0};
// A constructor in the registry's signature. It clears the result before failing, so a caller that
// looks at the pointer despite the error finds null.
nsresult RefusingMethodProvider(nsISupports*, const nsIID&, void** aResult) {
  *aResult = nullptr;
  // Atomic because the two threads of the concurrency test could both get here if the provider
  // were initialised twice.
  ++gWalks;
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

// Takes the session manager's place in the registry, so that the provider's initialisation lacks a
// service it needs.
nsresult RefusingSessionManager(nsISupports*, const nsIID&, void** aResult) {
  *aResult = nullptr;
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

class HttpdModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libnetserver takes its thread-private indexes once per mapping.
    ASSERT_EQ("", vemto::test::KeepModuleMapped(NETSERVER_MODULE));
    ASSERT_TRUE(mProfile.Create("httpengine-module"));
    const std::string components = mProfile.Root() + "/components";
    fs::create_directories(components);
    // Links give the directory exactly these two libraries under fixed names, wherever the build
    // put them. The count of loaded modules below relies on nothing else being there.
    fs::create_symlink(NETSERVER_MODULE, components + "/libnetserver.so");
    fs::create_symlink(HTTPENGINE_MODULE, components + "/libhttpengine.so");
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    auto report = vemto::core::LoadModulesFromDirectory(components);
    // The streamed message is evaluated only when the assertion fails, so front() is not called on
    // an empty list.
    ASSERT_TRUE(report.errors.empty()) << report.errors.front();
    ASSERT_EQ(2u, report.loaded.size());
    // The counter outlives a single test, so it starts again from zero once the modules are loaded
    // and before the test body runs.
    gWalks = 0;
  }
  void TearDown() override {
    // The registry goes down first, while the directory its modules were loaded from still exists.
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  vemto::test::TemporaryProfile mProfile;
};

TEST_F(HttpdModuleTest, ClassesAreSingletonServices) {
  struct Row {
    const char* contract;
    nsIID iid;
  };
  const Row rows[] = {
      {NS_HTTPDPROVIDER_CONTRACTID, NS_GET_IID(nsIWebserverProvider)},
      {NS_HTTPDBASICAUTHENTICATOR_CONTRACTID, NS_GET_IID(nsIHttpdAuthenticator)},
      {NS_HTTPDDIGESTAUTHENTICATOR_CONTRACTID, NS_GET_IID(nsIHttpdAuthenticator)},
      {NS_HTTPDLOCKPROVIDER_CONTRACTID, NS_GET_IID(nsIHttpdLockProvider)},
      {NS_HTTPDWEBSERVICES_CONTRACTID, NS_GET_IID(nsIHttpdWebservices)},
      {NS_HTTPDGETPROVIDER_CONTRACTID, NS_GET_IID(nsIHttpdMethodProvider)},
      {NS_HTTPDOPTIONSPROVIDER_CONTRACTID, NS_GET_IID(nsIHttpdMethodProvider)},
      {NS_HTTPDPROPERTIESPROVIDER_CONTRACTID, NS_GET_IID(nsIHttpdMethodProvider)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.contract);
    // All three references are held until the comparison. Equal addresses therefore mean one
    // living object, not memory reused after an earlier one was freed.
    nsCOMPtr<nsISupports> first, second, service;
    ASSERT_EQ(NS_OK, CallCreateInstance(row.contract, nullptr, row.iid, getter_AddRefs(first)));
    ASSERT_EQ(NS_OK, CallCreateInstance(row.contract, nullptr, row.iid, getter_AddRefs(second)));
    ASSERT_EQ(NS_OK, CallGetService(row.contract, row.iid, getter_AddRefs(service)));
    // CreateInstance normally makes a new object per call; equality here shows that the factory
    // hands out one shared object, the same one the service manager returns. The pointers can be
    // compared directly because all three calls ask for the same interface.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, service);
  }
}

TEST_F(HttpdModuleTest, TwoThreadsAtOnceGetOneProviderAndOneInit) {
  static const nsCID kRefusingCID = {
      0x6a1b2c3d, 0x4e5f, 0x4a6b, {0x8c, 0x9d, 0x0e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d}};
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kRefusingCID, "@vemto/test/refusing;1",
                                                    RefusingMethodProvider));
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  char* previous = nullptr;
  // The entry has to be in place before the provider is first asked for, since its initialisation
  // is what walks this category. The two flags mean not persistent, and replace an entry of the
  // same name.
  ASSERT_EQ(NS_OK, categories->AddCategoryEntry(NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "TEST",
                                                "@vemto/test/refusing;1", false, true, &previous));
  // The replaced value belongs to the caller. It stays null when there was none, which free
  // accepts.
  free(previous);

  // Each thread asks the module's factory itself, past the service cache.
  std::latch start(2);
  nsISupports* made[2] = {nullptr, nullptr};
  nsresult results[2] = {NS_ERROR_FAILURE, NS_ERROR_FAILURE};
  // Each thread writes only the slots of its own index, so the arrays need no lock; they are read
  // after both joins.
  auto ask = [&](int i) {
    start.arrive_and_wait();
    results[i] = CallCreateInstance(NS_HTTPDPROVIDER_CONTRACTID, nullptr,
                                    NS_GET_IID(nsIWebserverProvider), (void**)&made[i]);
  };
  std::thread one(ask, 0), two(ask, 1);
  one.join();
  two.join();
  EXPECT_EQ(NS_OK, results[0]);
  EXPECT_EQ(NS_OK, results[1]);
  EXPECT_EQ(made[0], made[1]);
  // Each walk of the category asks the refusing provider once, so a second initialisation would
  // make this 2.
  EXPECT_EQ(1, gWalks.load());
  // Each successful call handed over its own reference. Both are released, even though the two
  // pointers are expected to name one object.
  for (nsISupports* object : made)
    if (object) object->Release();
}

TEST_F(HttpdModuleTest, ProviderWithoutSessionManagerIsTriedAgainLater) {
  nsCOMPtr<nsIComponentManager> manager;
  ASSERT_EQ(NS_OK, NS_GetComponentManager(getter_AddRefs(manager)));
  nsCOMPtr<nsIFactory> sessions;
  // The real factory is fetched before the refusing constructor takes over its class ID, because
  // it is needed again further down to restore the service.
  ASSERT_EQ(NS_OK, manager->GetClassObject(kSessionManagerCID, NS_GET_IID(nsIFactory),
                                           getter_AddRefs(sessions)));
  ASSERT_EQ(NS_OK,
            vemto::core::RegisterConstructor(
                kSessionManagerCID, NS_WEBSERVERSESSIONMANAGER_CONTRACTID, RefusingSessionManager));
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWebserverProvider> provider = do_GetService(NS_HTTPDPROVIDER_CONTRACTID, &rv);
  // The provider reports its own error, not the NS_ERROR_FACTORY_NOT_REGISTERED that the refusing
  // constructor returned.
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, rv);
  EXPECT_FALSE(provider);

  ASSERT_EQ(NS_OK, vemto::core::RegisterFactory(kSessionManagerCID,
                                                NS_WEBSERVERSESSIONMANAGER_CONTRACTID, sessions));
  // Succeeds only if the failed attempt was not remembered: the same contract is asked again after
  // the session manager is back.
  provider = do_GetService(NS_HTTPDPROVIDER_CONTRACTID, &rv);
  EXPECT_EQ(NS_OK, rv);
  EXPECT_TRUE(provider);
}

// The module's category rows: the listeners, the method providers, the
// JSON-RPC provider and the serializers, each entry naming its contract.
TEST_F(HttpdModuleTest, CategoriesHoldTheModulesRows) {
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  const std::string collection = NS_HTTPDWEBSERVICES_COLLECTIONSERIALIZER_CONTRACTID;
  const std::string primitive = NS_HTTPDWEBSERVICES_PRIMITIVESERIALIZER_CONTRACTID;
  struct Row {
    const char* category;
    // Sorted by name, so the comparison does not depend on the order in which the category lists
    // its entries.
    std::map<std::string, std::string> entries;
  };
  const Row rows[] = {
      {"vemto.webserver.providers",
       {{"vemto.webserver.providers.http", NS_HTTPDPROVIDER_CONTRACTID},
        {"ssl,vemto.webserver.providers.https", NS_HTTPDPROVIDER_CONTRACTID}}},
      {"vemto.httpd.method-providers",
       {{"GET", NS_HTTPDGETPROVIDER_CONTRACTID},
        {"HEAD", NS_HTTPDGETPROVIDER_CONTRACTID},
        {"OPTIONS", NS_HTTPDOPTIONSPROVIDER_CONTRACTID},
        {"POST", NS_HTTPDPOSTPROVIDER_CONTRACTID},
        {"PUT", NS_HTTPDPUTPROVIDER_CONTRACTID},
        {"LOCK", NS_HTTPDLOCKPROVIDER_CONTRACTID},
        {"UNLOCK", NS_HTTPDLOCKPROVIDER_CONTRACTID},
        {"PROPFIND", NS_HTTPDPROPERTIESPROVIDER_CONTRACTID},
        {"PROPPATCH", NS_HTTPDPROPERTIESPROVIDER_CONTRACTID},
        {"DELETE", NS_HTTPDDELETEPROVIDER_CONTRACTID},
        {"MKCOL", NS_HTTPDMKCOLPROVIDER_CONTRACTID},
        {"COPY", NS_HTTPDCOPYMOVEPROVIDER_CONTRACTID},
        {"MOVE", NS_HTTPDCOPYMOVEPROVIDER_CONTRACTID}}},
      {"vemto.httpd.post-providers",
       {{"application/json+rpc", NS_HTTPDPOSTJSONPROVIDER_CONTRACTID},
        {"application/x-amf", NS_HTTPDPOSTAMFPROVIDER_CONTRACTID},
        {"application/soap+xml", NS_HTTPDPOSTSOAPPROVIDER_CONTRACTID},
        {"multipart/form-data", NS_HTTPDPOSTMULTIPARTPROVIDER_CONTRACTID}}},
      {"vemto.webserver.webservices.serializer",
       {{"nsIArray", collection},
        {"nsIMutableArray", collection},
        {"nsICollection", collection},
        {"nsISupportsArray", collection},
        {"nsISupportsPRInt16", primitive},
        {"nsISupportsPRInt32", primitive},
        {"nsISupportsPRInt64", primitive},
        {"nsISupportsPRUint8", primitive},
        {"nsISupportsPRUint16", primitive},
        {"nsISupportsPRUint32", primitive},
        {"nsISupportsPRUint64", primitive},
        {"nsISupportsPRTime", primitive},
        {"nsISupportsPRBool", primitive},
        {"nsISupportsFloat", primitive},
        {"nsISupportsDouble", primitive},
        {"nsISupportsCString", primitive},
        {"nsISupportsString", primitive},
        {"nsISystemHDCPStructure", NS_HTTPDWEBSERVICES_HDCPSERIALIZER_CONTRACTID}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.category);
    std::map<std::string, std::string> entries;
    nsCOMPtr<nsISimpleEnumerator> elements;
    // A category that cannot be enumerated leaves the map empty, and the comparison below then
    // fails and prints the rows that were expected.
    if (NS_SUCCEEDED(categories->EnumerateCategory(row.category, getter_AddRefs(elements)))) {
      bool more = false;
      while (NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
        nsCOMPtr<nsISupports> element;
        ASSERT_EQ(NS_OK, elements->GetNext(getter_AddRefs(element)));
        // The enumerator yields entry names only, wrapped as string objects; the contract has to
        // be looked up separately by that name.
        nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
        ASSERT_TRUE(name);
        nsAutoCString text;
        name->GetData(text);
        char* value = nullptr;
        ASSERT_EQ(NS_OK, categories->GetCategoryEntry(row.category, text.get(), &value));
        entries[text.get()] = value;
        // The value was allocated for the caller. The map has made its own copy by now, so it can
        // be freed.
        free(value);
      }
    }
    // Compares whole maps, so an extra entry fails as well as an absent one. A row added to the
    // module in one of these categories has to be added to the table too.
    EXPECT_EQ(row.entries, entries);
  }
}

}  // namespace
