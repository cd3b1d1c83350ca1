// What the fuzz targets of remote calls share: the test service behind the
// web-service dispatcher, which the POST providers find as a service, the
// session, context and interface managers, and an authenticated caller.
// Made once per process, on first use, and ended with the component model.
#ifndef FUZZ_WEBSERVICESFUZZHARNESS_H
#define FUZZ_WEBSERVICESFUZZHARNESS_H

#include <cstdlib>

#include "FuzzEnvironment.h"
#include "WebservicesHarness.h"
#include "identity/nsWebserverPasswordContext.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverSessionManager.h"
#include "nsServiceManagerUtils.h"
#include "record/nsHttpdMethodProviderData.h"
#include "vemto/ComponentRegistry.h"

namespace fuzz {

inline nsHttpdWebservices* sDispatcher = nullptr;

// The POST providers find the dispatcher as a service: the harness's.
inline nsresult DispatcherConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  if (!sDispatcher) return NS_ERROR_NOT_AVAILABLE;
  return sDispatcher->QueryInterface(aIID, aResult);
}

struct Harness {
  RefPtr<TestSvc> service = new TestSvc();
  RefPtr<nsHttpdWebservices> dispatcher;
  nsCOMPtr<nsIWebserverSessionManager> sessions;
  nsCOMPtr<nsICategoryManager> categories;
  nsCOMPtr<nsIInterfaceInfoManager> interfaces;
  nsCOMPtr<nsIWebserverContextManager> contexts;
  RefPtr<nsWebserverPasswordContext> user = new nsWebserverPasswordContext();

  Harness() {
    EnsureComponentModel();
    FuzzCheck(NS_SUCCEEDED(vemto::test::StartWebservicesHarness(service, dispatcher)),
              "the dispatcher starts");
    // Objects the service hands out when asked, so results carry keys.
    service->outObject = service;
    service->outObjects.emplace_back(service.get());
    service->outObjects.emplace_back(nullptr);
    service->outStrings = {"a", ""};
    service->outShorts = {1, -1};
    service->outIID = NS_GET_IID(nsITestSvc);
    sessions = do_GetService(NS_WEBSERVERSESSIONMANAGER_CONTRACTID);
    categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    interfaces = do_GetService(NS_INTERFACEINFOMANAGER_SERVICE_CONTRACTID);
    contexts = do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
    sDispatcher = dispatcher;
    static const nsCID kDispatcherCID = NS_HTTPDWEBSERVICES_CID;
    FuzzCheck(NS_SUCCEEDED(vemto::core::RegisterConstructor(
                  kDispatcherCID, NS_HTTPDWEBSERVICES_CONTRACTID, DispatcherConstructor)),
              "the dispatcher is a service");
    FuzzCheck(NS_SUCCEEDED(user->Init()) && contexts, "the caller's context is made");
  }
  // The service holds itself (as what it answers and what it received).
  ~Harness() {
    sDispatcher = nullptr;
    service->outObject = nullptr;
    service->outObjects.clear();
    service->object = nullptr;
    service->objects.clear();
  }
};

inline Harness* gHarness = nullptr;

// Sessions arm the session manager's timer, whose thread must be stopped
// before the process exits: the run ends with the component model.
inline Harness& TheHarness() {
  if (!gHarness) {
    gHarness = new Harness();
    std::atexit([] {
      delete gHarness;
      gHarness = nullptr;
      vemto::test::StopWebservicesHarness();
      vemto::core::Shutdown();
    });
  }
  return *gHarness;
}

// The sessions a request made go with it.
inline void EndSessionOf(Harness& harness, nsHttpdMethodProviderData* request) {
  if (nsCOMPtr<nsIWebserverSession> session = request->mSession) {
    harness.sessions->RemoveSession(session);
  }
}

}  // namespace fuzz

#endif
