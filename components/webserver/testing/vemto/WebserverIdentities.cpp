/*
 * Makes the real password context, session manager and context manager available to tests through
 * the component registry or a direct call. Session managers go through a generic factory, while
 * context managers come from a constructor that hands out one shared object.
 */
#include "vemto/WebserverIdentities.h"

#include "identity/nsWebserverPasswordContext.h"
#include "identity/nsWebserverSessionManager.h"
#include "tarsilo/nsWebserverContextManager.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFactories.h"

namespace vemto::test {
namespace {

// Each context manager takes an NSPR thread-private index for good, and
// NSPR has few: one manager serves every test of the process.
nsresult ContextManagerConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  // The static's initialiser runs once, even with several threads. A failed Init is remembered as
  // null, so each later request fails too instead of using up another index.
  static nsWebserverContextManager* const sContexts = [] {
    auto* contexts = new nsWebserverContextManager();
    // This reference is not given back, so callers releasing theirs cannot destroy the manager.
    contexts->AddRef();
    return NS_SUCCEEDED(contexts->Init()) ? contexts : nullptr;
  }();
  if (!sContexts) return NS_ERROR_FAILURE;
  return sContexts->QueryInterface(aIID, aResult);
}

}  // namespace

nsCOMPtr<nsIWebserverPasswordContext> NewPasswordContext() {
  RefPtr<nsWebserverPasswordContext> context = new nsWebserverPasswordContext();
  if (NS_FAILED(context->Init())) return nullptr;
  // The returned nsCOMPtr takes its own reference before `context` releases its one.
  return context.get();
}

nsresult RegisterIdentityClasses() {
  using vemto::core::RegisterConstructor;
  static const nsCID kSessionsCID = NS_WEBSERVERSESSIONMANAGER_CID;
  static const nsCID kContextsCID = NS_WEBSERVERCONTEXTMANAGER_CID;
  nsresult rv = RegisterConstructor(kSessionsCID, NS_WEBSERVERSESSIONMANAGER_CONTRACTID,
                                    vemto::MakeEachTimeWithInit<nsWebserverSessionManager>);
  if (NS_FAILED(rv)) return rv;
  return RegisterConstructor(kContextsCID, NS_WEBSERVERCONTEXTMANAGER_CONTRACTID,
                             ContextManagerConstructor);
}

}  // namespace vemto::test
