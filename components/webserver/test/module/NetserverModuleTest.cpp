// The module's factories, locks, categories and load steps, through the
// component manager as every caller reaches them.
#include <dlfcn.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NetserverModuleFixture.h"
#include "mozilla/Module.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIServiceManager.h"
#include "nsIWebserver.h"
#include "nsIWebserverCert.h"
#include "nsIWebserverConfigurator.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverCrypto.h"
#include "nsIWebserverIOManager.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsIWebserverSessionManager.h"
#include "nsIWebserverUniqueTokensManager.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsSupportsPrimitives.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFixture.h"
#include "vemto/ModuleStepsTesting.h"

namespace {

struct ServiceRow {
  const char* contract;
  nsCID cid;
};

const ServiceRow kSingletons[] = {
    {NS_WEBSERVER_CONTRACTID, NS_WEBSERVER_CID},
    {NS_WEBSERVERSESSIONMANAGER_CONTRACTID, NS_WEBSERVERSESSIONMANAGER_CID},
    {NS_WEBSERVERCONFIGURATOR_CONTRACTID, NS_WEBSERVERCONFIGURATOR_CID},
    {NS_WEBSERVERCONTEXTMANAGER_CONTRACTID, NS_WEBSERVERCONTEXTMANAGER_CID},
    {NS_WEBSERVERCERT_CONTRACTID, NS_WEBSERVERCERT_CID},
    {NS_WEBSERVERCRYPTO_CONTRACTID, NS_WEBSERVERCRYPTO_CID},
    {NS_WEBSERVERUNIQUETOKENSMANAGER_CONTRACTID, NS_WEBSERVERUNIQUETOKENSMANAGER_CID},
};

// Every class of the module, made each time or not.
const char* const kAllContracts[] = {
    "@vemto/webserver/webserver;1",           "@vemto/webserver/sessionmanager;1",
    "@vemto/webserver/passwordcontext;1",     "@vemto/webserver/starter;1",
    "@vemto/webserver/iomanager;1",           "@vemto/webserver/iotransactionmanager;1",
    "@vemto/webserver/memoryioprovider;1",    "@vemto/webserver/fileioprovider;1",
    "@vemto/webserver/configurator;1",        "@vemto/webserver/contextmanager;1",
    "@vemto/webserver/webservercert;1",       "@vemto/webserver/webservercrypto;1",
    "@vemto/webserver/uniquetokensmanager;1", "@vemto/webserver/remoteprefs;1",
};

nsISupports* Identity(nsISupports* aObject) {
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObject);
  return identity.get();
}

using NetserverModuleTest = NetserverModuleFixture;

// Eight threads ask at once, half by contract and half by class ID, through
// the factory itself (the service manager's cache would hide a second
// instance): all receive the one instance, which later requests answer too.
TEST_F(NetserverModuleTest, FirstRequestsFromManyThreadsShareOneInstance) {
  constexpr int kThreads = 8;
  for (const ServiceRow& row : kSingletons) {
    SCOPED_TRACE(row.contract);
    std::atomic<int> ready{0};
    std::vector<nsCOMPtr<nsISupports>> results(kThreads);
    std::vector<nsresult> codes(kThreads, NS_ERROR_FAILURE);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        nsISupports* raw = nullptr;
        codes[i] = (i % 2) ? CallCreateInstance(row.contract, nullptr, NS_GET_IID(nsISupports),
                                                reinterpret_cast<void**>(&raw))
                           : CallCreateInstance(row.cid, nullptr, NS_GET_IID(nsISupports),
                                                reinterpret_cast<void**>(&raw));
        results[i] = already_AddRefed<nsISupports>(raw);
      });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_EQ(NS_OK, codes[i]) << "thread " << i;
      ASSERT_TRUE(results[i]);
      EXPECT_EQ(Identity(results[0]), Identity(results[i])) << "thread " << i;
    }
    nsCOMPtr<nsISupports> service = do_GetService(row.contract);
    EXPECT_EQ(Identity(results[0]), Identity(service));
  }
}

TEST_F(NetserverModuleTest, ClassesMadeEachTimeGiveNewObjects) {
  for (const char* contract :
       {"@vemto/webserver/passwordcontext;1", "@vemto/webserver/starter;1",
        "@vemto/webserver/memoryioprovider;1", "@vemto/webserver/fileioprovider;1"}) {
    SCOPED_TRACE(contract);
    nsresult rv1 = NS_ERROR_FAILURE, rv2 = NS_ERROR_FAILURE;
    nsCOMPtr<nsISupports> first = do_CreateInstance(contract, &rv1);
    nsCOMPtr<nsISupports> second = do_CreateInstance(contract, &rv2);
    ASSERT_EQ(NS_OK, rv1);
    ASSERT_EQ(NS_OK, rv2);
    EXPECT_NE(Identity(first), Identity(second));
  }
}

TEST_F(NetserverModuleTest, EveryClassRefusesAnOuterObject) {
  nsCOMPtr<nsISupports> outer = do_CreateInstance("@mozilla.org/supports-PRBool;1");
  ASSERT_TRUE(outer);
  for (bool serverProxied : {false, true}) {
    mPrefs->SetBoolPref("vemto.ipc.nsIWebserver.enable", serverProxied);
    for (const char* contract : kAllContracts) {
      SCOPED_TRACE(std::string(contract) + (serverProxied ? " (server proxied)" : ""));
      void* result = reinterpret_cast<void*>(1);
      EXPECT_EQ(NS_ERROR_NO_AGGREGATION,
                CallCreateInstance(contract, outer, NS_GET_IID(nsISupports), &result));
      EXPECT_EQ(nullptr, result);
    }
  }
}

// What a service's Init needs and how the test stands it in: at first the
// peer refuses (so Init fails), then it is there.
std::atomic<int> gRefusals{0};
nsresult RefusingPeer(nsISupports*, const nsIID&, void** aResult) {
  *aResult = nullptr;
  ++gRefusals;
  return NS_ERROR_NOT_AVAILABLE;
}
nsresult HostPrefsPeer(nsISupports*, const nsIID& aIID, void** aResult) {
  return CallGetService("@mozilla.org/preferences-service;1", aIID, aResult);
}
nsresult HostObserversPeer(nsISupports*, const nsIID& aIID, void** aResult) {
  return CallGetService("@mozilla.org/observer-service;1", aIID, aResult);
}

struct InitFailureRow {
  const char* contract;
  const char* peerContract;
  mozilla::Module::ConstructorProcPtr peer;
};

const InitFailureRow kInitFailures[] = {
    // The certificate service without its preferences.
    {"@vemto/webserver/webservercert;1", "@vemto/ipc/prefs;1", HostPrefsPeer},
    {"@vemto/webserver/iotransactionmanager;1", "@vemto/ipc/observerservice;1", HostObserversPeer},
};

TEST_F(NetserverModuleTest, AFailedInitAnswersOutOfMemoryAndIsTriedAgain) {
  const nsCID refusingCID = {
      0x1c0b2f55, 0x8d21, 0x4a0e, {0x9b, 0x1e, 0x5e, 0x63, 0x0f, 0x11, 0x72, 0x01}};
  const nsCID peerCID = {
      0x1c0b2f55, 0x8d21, 0x4a0e, {0x9b, 0x1e, 0x5e, 0x63, 0x0f, 0x11, 0x72, 0x02}};
  for (const InitFailureRow& row : kInitFailures) {
    SCOPED_TRACE(row.contract);
    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(refusingCID, row.peerContract, RefusingPeer));
    gRefusals = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      nsresult rv = NS_OK;
      nsCOMPtr<nsISupports> service = do_CreateInstance(row.contract, &rv);
      EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, rv);
      EXPECT_FALSE(service);
    }
    EXPECT_EQ(2, gRefusals.load()) << "each request runs Init afresh";

    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(peerCID, row.peerContract, row.peer));
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<nsISupports> service = do_CreateInstance(row.contract, &rv);
    EXPECT_EQ(NS_OK, rv);
    nsCOMPtr<nsISupports> again = do_CreateInstance(row.contract);
    EXPECT_TRUE(service && Identity(service) == Identity(again));
  }
}

TEST_F(NetserverModuleTest, CategoriesStartTheServerAndNameTheRemoteServices) {
  struct Entry {
    const char* category;
    const char* entry;
    const char* value;
  };
  const Entry kEntries[] = {
      {"profile-after-change", "WebserverStarter", "@vemto/webserver/starter;1"},
      // The filtering service, never the preference store itself.
      {"vemto.webserver.webservices", "nsIPref", "@vemto/webserver/remoteprefs;1"},
      {"vemto.webserver.webservices", "nsIWebserverCert", "@vemto/webserver/webservercert;1"},
      {"vemto.webserver.webservices", "nsIWebserverUniqueTokensManager",
       "@vemto/webserver/uniquetokensmanager;1"},
  };
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.entry);
    EXPECT_EQ(e.value, vemto::test::CategoryEntry(e.category, e.entry));
    nsCOMPtr<nsISupports> named = do_GetService(e.value);
    EXPECT_TRUE(named) << "the named service can be made";
  }
}

// The web-server process always has the local service; elsewhere the
// preference decides, and until the two-process mode exists the proxy
// stands in with the same local instance, by service and by instance.
TEST_F(NetserverModuleTest, TheServerServiceIsTheLocalInstanceWhateverTheProcessMode) {
  struct Row {
    int processType;
    const char* ipcEnable;  // "unset", "false", "true"
  };
  const Row kRows[] = {{0, "unset"}, {0, "false"}, {0, "true"},
                       {2, "unset"}, {2, "false"}, {2, "true"}};
  nsCOMPtr<nsIWebserver> local;
  ASSERT_EQ(NS_OK, CallCreateInstance("@vemto/webserver/webserver;1", nullptr,
                                      NS_GET_IID(nsIWebserver), getter_AddRefs(local)));
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::to_string(row.processType) + " " + row.ipcEnable);
    SetProcessType(row.processType);
    if (std::string(row.ipcEnable) == "unset")
      mPrefs->ClearUserPref("vemto.ipc.nsIWebserver.enable");
    else
      mPrefs->SetBoolPref("vemto.ipc.nsIWebserver.enable", std::string(row.ipcEnable) == "true");
    nsCOMPtr<nsIWebserver> made;
    EXPECT_EQ(NS_OK, CallCreateInstance("@vemto/webserver/webserver;1", nullptr,
                                        NS_GET_IID(nsIWebserver), getter_AddRefs(made)));
    EXPECT_EQ(Identity(local), Identity(made));
  }
  // The first service request itself may take the proxy path.
  SetProcessType(0);
  nsCOMPtr<nsIWebserver> service = do_GetService("@vemto/webserver/webserver;1");
  EXPECT_EQ(Identity(local), Identity(service));
}

// Initialising the server makes, on the main thread, the services that its
// requests use, rather than leaving them to the first worker that asks.
TEST_F(NetserverModuleTest, TheServerMakesTheServicesOfItsRequestsWhenItInitialises) {
  nsCOMPtr<nsIServiceManager> services;
  ASSERT_EQ(NS_OK, NS_GetServiceManager(getter_AddRefs(services)));
  const nsCID kEager[] = {NS_WEBSERVERIOMANAGER_CID, NS_WEBSERVERIOTRANSACTIONMANAGER_CID,
                          NS_WEBSERVERCONTEXTMANAGER_CID, NS_WEBSERVERSESSIONMANAGER_CID};
  auto made = [&](const nsCID& cid) {
    bool instantiated = false;
    EXPECT_EQ(NS_OK, services->IsServiceInstantiated(cid, NS_GET_IID(nsISupports), &instantiated));
    return instantiated;
  };
  for (const nsCID& cid : kEager) EXPECT_FALSE(made(cid));
  nsCOMPtr<nsIWebserver> server = do_GetService(NS_WEBSERVER_CONTRACTID);
  ASSERT_TRUE(server);
  for (const nsCID& cid : kEager) {
    char* name = cid.ToString();
    EXPECT_TRUE(made(cid)) << name;
    NS_Free(name);
  }
}

// Running the load step of a loaded module, or the unload step of an
// unloaded one, is a fault of the host: it is reported, and the state stays
// as it was.
TEST_F(NetserverModuleTest, LoadAndUnloadStepsRefuseToRunTwice) {
  std::vector<std::string> reports = vemto::test::RunModuleStepsTwice(NETSERVER_MODULE);
  EXPECT_EQ((std::vector<std::string>{"Recursive layout module initialization",
                                      "Shutdown when not initialized"}),
            reports);
  nsCOMPtr<nsISupports> service = do_CreateInstance("@vemto/webserver/sessionmanager;1");
  EXPECT_TRUE(service) << "the module serves again after its load step";
}

}  // namespace
