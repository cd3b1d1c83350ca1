// The module descriptor of libnetserver: the server core's services and the
// storage services that share the library, their factories, the category
// entries that start the server with the profile and name the remotely
// callable services, and the module's load and unload steps.
//
// The factories are those of vemto/ModuleFactories.h: singleton services
// under a lock of their own, the other classes made for every request.
#include "module/nsWebserverModule.h"

#include "cert/nsWebserverCert.h"
#include "identity/nsWebserverCrypto.h"
#include "identity/nsWebserverPasswordContext.h"
#include "identity/nsWebserverSessionManager.h"
#include "identity/nsWebserverUniqueTokensManager.h"
#include "io/nsWebserverFileIOProvider.h"
#include "io/nsWebserverIOManager.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "io/nsWebserverMemoryIOProvider.h"
#include "module/StartDefaults.h"
#include "module/nsWebserverForwarder.h"
#include "module/nsWebserverRemotePrefs.h"
#include "module/nsWebserverStarter.h"
#include "mozilla/Module.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsError.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIWebserver.h"
#include "nsServiceManagerUtils.h"
#include "server/nsWebserver.h"
#include "tarsilo/nsWebserverConfigurator.h"
#include "tarsilo/nsWebserverContextManager.h"
#include "tls/nsWebserverSSL.h"
#include "transport/nsWebserverSocketTransportCloser.h"
#include "vemto/HostEnvironment.h"
#include "vemto/ModuleClasses.h"
#include "vemto/ModuleFactories.h"
#include "vemto/MultiProcessProxy.h"

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;
constexpr char kIpcWebserverPref[] = "vemto.ipc.nsIWebserver.enable";

// The singleton classes' slots, in the order in which the load step makes
// their locks and the unload step takes them down.
vemto::SingletonSlot gWebserverSlot;
vemto::SingletonSlot gSessionManagerSlot;
vemto::SingletonSlot gIOManagerSlot;
vemto::SingletonSlot gIOTransactionManagerSlot;
vemto::SingletonSlot gConfiguratorSlot;
vemto::SingletonSlot gContextManagerSlot;
vemto::SingletonSlot gCertSlot;
vemto::SingletonSlot gCryptoSlot;
vemto::SingletonSlot gUniqueTokensManagerSlot;
vemto::SingletonSlot* const kSingletonSlots[] = {
    &gWebserverSlot,           &gSessionManagerSlot, &gIOManagerSlot, &gIOTransactionManagerSlot,
    &gConfiguratorSlot,        &gContextManagerSlot, &gCertSlot,      &gCryptoSlot,
    &gUniqueTokensManagerSlot,
};
vemto::ModuleSingletons gSingletons(kSingletonSlots);

// The server service lives in the web-server process. Any other process
// gets it locally unless the two-process mode is on for it
// (vemto.ipc.nsIWebserver.enable), in which case it gets a proxy to the
// instance of the web-server process.
bool WantsServerProxy(nsresult* aRv) {
  *aRv = NS_OK;
  if (XRE_GetProcessType() == GeckoProcessType_WebServer) return false;
  // The proxy stand-in asking for the instance it stands in with.
  if (vemto::IsMakingLocalStandInForProxy()) return false;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(kPrefServiceCID, aRv);
  if (NS_FAILED(*aRv)) return false;
  if (!prefs) {
    *aRv = NS_ERROR_NO_INTERFACE;
    return false;
  }
  bool enabled = false;
  return NS_SUCCEEDED(prefs->GetBoolPref(kIpcWebserverPref, &enabled)) && enabled;
}

nsresult WebserverConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsresult rv = NS_OK;
  if (!WantsServerProxy(&rv)) {
    if (NS_FAILED(rv)) return rv;
    return vemto::Singleton<nsWebserver, gWebserverSlot>(aOuter, aIID, aResult);
  }
  // A proxy is made for nsIWebserver; it still refuses aggregation and
  // answers the interface asked for, as every other factory here does.
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsIWebserver> proxy;
  rv = nsCreateMultiProcessProxy(NS_WEBSERVER_CONTRACTID, NS_GET_IID(nsIWebserver),
                                 getter_AddRefs(proxy));
  if (NS_FAILED(rv) || !proxy) return NS_ERROR_OUT_OF_MEMORY;
  return proxy->QueryInterface(aIID, aResult);
}

// The defaults the next start will read again: the remote preference rule
// judges the next start by them (module/StartDefaults.h).
void KeepDefaultsOfThisStart() {
  nsCOMPtr<nsIPrefService> service = do_GetService(kPrefServiceCID);
  nsCOMPtr<nsIPrefBranch> defaults;
  if (service) (void)service->GetDefaultBranch("", getter_AddRefs(defaults));
  vemto::webserver::KeepStartDefaults(defaults);
}

nsresult LoadStep() {
  nsresult rv = gSingletons.Load();
  if (NS_FAILED(rv)) return rv;
  KeepDefaultsOfThisStart();
  vemto::webserver::ResumeCloser();
  // The player's proxy forwards to the web-server process's server, which
  // runs only calls of registered pairs.
  return vemto::webserver::RegisterWebserverForwarder();
}

void UnloadStep() {
  vemto::webserver::UnregisterWebserverForwarder();
  vemto::webserver::ForgetStartDefaults();
  if (!gSingletons.Unload()) return;
  // The TLS session cache outlives the listeners; NSS cannot shut down while
  // it exists, so it goes with the module.
  vemto::webserver::ShutdownServerSessionCache();
  // The closing thread runs this module's code and holds connections'
  // descriptors: neither may outlive the module.
  vemto::webserver::ShutdownCloser();
}

using mozilla::Module;

using vemto::MakeEachTime;
using vemto::MakeEachTimeWithInit;
using vemto::Singleton;

constexpr vemto::ClassRow kRows[] = {
    {NS_WEBSERVER_CID, NS_WEBSERVER_CONTRACTID, WebserverConstructor},
    {NS_WEBSERVERSESSIONMANAGER_CID, NS_WEBSERVERSESSIONMANAGER_CONTRACTID,
     Singleton<nsWebserverSessionManager, gSessionManagerSlot>},
    {NS_WEBSERVERPASSWORDCONTEXT_CID, NS_WEBSERVERPASSWORDCONTEXT_CONTRACTID,
     MakeEachTimeWithInit<nsWebserverPasswordContext>},
    {NS_WEBSERVERSTARTER_CID, NS_WEBSERVERSTARTER_CONTRACTID, MakeEachTime<nsWebserverStarter>},
    {NS_WEBSERVERIOMANAGER_CID, NS_WEBSERVERIOMANAGER_CONTRACTID,
     Singleton<nsWebserverIOManager, gIOManagerSlot>},
    {NS_WEBSERVERIOTRANSACTIONMANAGER_CID, NS_WEBSERVERIOTRANSACTIONMANAGER_CONTRACTID,
     Singleton<nsWebserverIOTransactionManager, gIOTransactionManagerSlot>},
    {NS_WEBSERVERMEMORYIOPROVIDER_CID, NS_WEBSERVERMEMORYIOPROVIDER_CONTRACTID,
     MakeEachTimeWithInit<nsWebserverMemoryIOProvider>},
    {NS_WEBSERVERFILEIOPROVIDER_CID, NS_WEBSERVERFILEIOPROVIDER_CONTRACTID,
     MakeEachTime<nsWebserverFileIOProvider>},
    {NS_WEBSERVERCONFIGURATOR_CID, NS_WEBSERVERCONFIGURATOR_CONTRACTID,
     Singleton<nsWebserverConfigurator, gConfiguratorSlot>},
    {NS_WEBSERVERCONTEXTMANAGER_CID, NS_WEBSERVERCONTEXTMANAGER_CONTRACTID,
     Singleton<nsWebserverContextManager, gContextManagerSlot>},
    {NS_WEBSERVERCERT_CID, NS_WEBSERVERCERT_CONTRACTID, Singleton<nsWebserverCert, gCertSlot>},
    {NS_WEBSERVERCRYPTO_CID, NS_WEBSERVERCRYPTO_CONTRACTID,
     Singleton<nsWebserverCrypto, gCryptoSlot>},
    {NS_WEBSERVERUNIQUETOKENSMANAGER_CID, NS_WEBSERVERUNIQUETOKENSMANAGER_CONTRACTID,
     Singleton<nsWebserverUniqueTokensManager, gUniqueTokensManagerSlot>},
    // The preference service of remote callers; the service manager keeps
    // the one it makes.
    {NS_WEBSERVERREMOTEPREFS_CID, NS_WEBSERVERREMOTEPREFS_CONTRACTID,
     MakeEachTimeWithInit<nsWebserverRemotePrefs>},
};
using Classes = vemto::ModuleClasses<kRows>;

// Remote callers name the preference service "nsIPref" and get the
// filtering one: the store itself would hand out the server password.
const Module::CategoryEntry kCategories[] = {
    {"profile-after-change", "WebserverStarter", NS_WEBSERVERSTARTER_CONTRACTID},
    {"vemto.webserver.webservices", "nsIPref", NS_WEBSERVERREMOTEPREFS_CONTRACTID},
    {"vemto.webserver.webservices", "nsIWebserverCert", NS_WEBSERVERCERT_CONTRACTID},
    {"vemto.webserver.webservices", "nsIWebserverUniqueTokensManager",
     NS_WEBSERVERUNIQUETOKENSMANAGER_CONTRACTID},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::webserver::kModule = {
    Module::kVersion, Classes::kClasses, Classes::kContracts, kCategories,
    nullptr,          LoadStep,          UnloadStep,
};
