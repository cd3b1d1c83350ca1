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
#include "vemto/ModuleFactories.h"
#include "vemto/MultiProcessProxy.h"

namespace {

constexpr nsCID kWebserverCID = NS_WEBSERVER_CID;
constexpr nsCID kSessionManagerCID = NS_WEBSERVERSESSIONMANAGER_CID;
constexpr nsCID kPasswordContextCID = NS_WEBSERVERPASSWORDCONTEXT_CID;
constexpr nsCID kStarterCID = NS_WEBSERVERSTARTER_CID;
constexpr nsCID kIOManagerCID = NS_WEBSERVERIOMANAGER_CID;
constexpr nsCID kIOTransactionManagerCID = NS_WEBSERVERIOTRANSACTIONMANAGER_CID;
constexpr nsCID kMemoryIOProviderCID = NS_WEBSERVERMEMORYIOPROVIDER_CID;
constexpr nsCID kFileIOProviderCID = NS_WEBSERVERFILEIOPROVIDER_CID;
constexpr nsCID kConfiguratorCID = NS_WEBSERVERCONFIGURATOR_CID;
constexpr nsCID kContextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
constexpr nsCID kCertCID = NS_WEBSERVERCERT_CID;
constexpr nsCID kCryptoCID = NS_WEBSERVERCRYPTO_CID;
constexpr nsCID kUniqueTokensManagerCID = NS_WEBSERVERUNIQUETOKENSMANAGER_CID;
constexpr nsCID kRemotePrefsCID = NS_WEBSERVERREMOTEPREFS_CID;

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

nsresult LoadStep() {
  nsresult rv = gSingletons.Load();
  if (NS_FAILED(rv)) return rv;
  vemto::webserver::ResumeCloser();
  // The player's proxy forwards to the web-server process's server, which
  // runs only calls of registered pairs.
  return vemto::webserver::RegisterWebserverForwarder();
}

void UnloadStep() {
  vemto::webserver::UnregisterWebserverForwarder();
  if (!gSingletons.Unload()) return;
  // The TLS session cache outlives the listeners; NSS cannot shut down while
  // it exists, so it goes with the module.
  vemto::webserver::ShutdownServerSessionCache();
  // The closing thread runs this module's code and holds connections'
  // descriptors: neither may outlive the module.
  vemto::webserver::ShutdownCloser();
}

using mozilla::Module;

const Module::CIDEntry kClasses[] = {
    {&kWebserverCID, false, nullptr, WebserverConstructor, Module::ANY_PROCESS},
    {&kSessionManagerCID, false, nullptr,
     vemto::Singleton<nsWebserverSessionManager, gSessionManagerSlot>, Module::ANY_PROCESS},
    {&kPasswordContextCID, false, nullptr, vemto::MakeEachTimeWithInit<nsWebserverPasswordContext>,
     Module::ANY_PROCESS},
    {&kStarterCID, false, nullptr, vemto::MakeEachTime<nsWebserverStarter>, Module::ANY_PROCESS},
    {&kIOManagerCID, false, nullptr, vemto::Singleton<nsWebserverIOManager, gIOManagerSlot>,
     Module::ANY_PROCESS},
    {&kIOTransactionManagerCID, false, nullptr,
     vemto::Singleton<nsWebserverIOTransactionManager, gIOTransactionManagerSlot>,
     Module::ANY_PROCESS},
    {&kMemoryIOProviderCID, false, nullptr,
     vemto::MakeEachTimeWithInit<nsWebserverMemoryIOProvider>, Module::ANY_PROCESS},
    {&kFileIOProviderCID, false, nullptr, vemto::MakeEachTime<nsWebserverFileIOProvider>,
     Module::ANY_PROCESS},
    {&kConfiguratorCID, false, nullptr,
     vemto::Singleton<nsWebserverConfigurator, gConfiguratorSlot>, Module::ANY_PROCESS},
    {&kContextManagerCID, false, nullptr,
     vemto::Singleton<nsWebserverContextManager, gContextManagerSlot>, Module::ANY_PROCESS},
    {&kCertCID, false, nullptr, vemto::Singleton<nsWebserverCert, gCertSlot>, Module::ANY_PROCESS},
    {&kCryptoCID, false, nullptr, vemto::Singleton<nsWebserverCrypto, gCryptoSlot>,
     Module::ANY_PROCESS},
    {&kUniqueTokensManagerCID, false, nullptr,
     vemto::Singleton<nsWebserverUniqueTokensManager, gUniqueTokensManagerSlot>,
     Module::ANY_PROCESS},
    // The preference service of remote callers; the service manager keeps
    // the one it makes.
    {&kRemotePrefsCID, false, nullptr, vemto::MakeEachTimeWithInit<nsWebserverRemotePrefs>,
     Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_WEBSERVER_CONTRACTID, &kWebserverCID, Module::ANY_PROCESS},
    {NS_WEBSERVERSESSIONMANAGER_CONTRACTID, &kSessionManagerCID, Module::ANY_PROCESS},
    {NS_WEBSERVERPASSWORDCONTEXT_CONTRACTID, &kPasswordContextCID, Module::ANY_PROCESS},
    {NS_WEBSERVERSTARTER_CONTRACTID, &kStarterCID, Module::ANY_PROCESS},
    {NS_WEBSERVERIOMANAGER_CONTRACTID, &kIOManagerCID, Module::ANY_PROCESS},
    {NS_WEBSERVERIOTRANSACTIONMANAGER_CONTRACTID, &kIOTransactionManagerCID, Module::ANY_PROCESS},
    {NS_WEBSERVERMEMORYIOPROVIDER_CONTRACTID, &kMemoryIOProviderCID, Module::ANY_PROCESS},
    {NS_WEBSERVERFILEIOPROVIDER_CONTRACTID, &kFileIOProviderCID, Module::ANY_PROCESS},
    {NS_WEBSERVERCONFIGURATOR_CONTRACTID, &kConfiguratorCID, Module::ANY_PROCESS},
    {NS_WEBSERVERCONTEXTMANAGER_CONTRACTID, &kContextManagerCID, Module::ANY_PROCESS},
    {NS_WEBSERVERCERT_CONTRACTID, &kCertCID, Module::ANY_PROCESS},
    {NS_WEBSERVERCRYPTO_CONTRACTID, &kCryptoCID, Module::ANY_PROCESS},
    {NS_WEBSERVERUNIQUETOKENSMANAGER_CONTRACTID, &kUniqueTokensManagerCID, Module::ANY_PROCESS},
    {NS_WEBSERVERREMOTEPREFS_CONTRACTID, &kRemotePrefsCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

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
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
