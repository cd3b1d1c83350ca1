// The module descriptor of libhttpengine: the engine's classes, each a
// singleton service made under a lock of its own, and the module's load and
// unload steps, and the listener entries that bring the server core's HTTP
// and HTTPS connections to the provider. The class, contract and category
// tables grow as the method providers and the web-service classes arrive.
#include "module/nsHttpdModule.h"

#include "auth/nsHttpdBasicAuthenticator.h"
#include "auth/nsHttpdDigestAuthenticator.h"
#include "dispatch/nsHttpdProvider.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIHttpdLockProvider.h"
#include "nsIHttpdMethodProvider.h"
#include "vemto/ModuleFactories.h"
#include "webdav/nsHttpdLockProvider.h"
#include "webservices/nsHttpdWebservices.h"

namespace {

constexpr nsCID kProviderCID = NS_HTTPDPROVIDER_CID;
constexpr nsCID kBasicAuthenticatorCID = NS_HTTPDBASICAUTHENTICATOR_CID;
constexpr nsCID kDigestAuthenticatorCID = NS_HTTPDDIGESTAUTHENTICATOR_CID;
constexpr nsCID kLockProviderCID = NS_HTTPDLOCKPROVIDER_CID;
constexpr nsCID kWebservicesCID = NS_HTTPDWEBSERVICES_CID;

// The singleton classes' slots, in the order in which the load step makes
// their locks and the unload step takes them down.
vemto::SingletonSlot gProviderSlot;
vemto::SingletonSlot gBasicAuthenticatorSlot;
vemto::SingletonSlot gDigestAuthenticatorSlot;
vemto::SingletonSlot gLockProviderSlot;
vemto::SingletonSlot gWebservicesSlot;
vemto::SingletonSlot* const kSingletonSlots[] = {
    &gProviderSlot,     &gBasicAuthenticatorSlot, &gDigestAuthenticatorSlot,
    &gLockProviderSlot, &gWebservicesSlot,
};
vemto::ModuleSingletons gSingletons(kSingletonSlots);

nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;

const Module::CIDEntry kClasses[] = {
    {&kProviderCID, false, nullptr, vemto::Singleton<nsHttpdProvider, gProviderSlot>,
     Module::ANY_PROCESS},
    {&kBasicAuthenticatorCID, false, nullptr,
     vemto::Singleton<nsHttpdBasicAuthenticator, gBasicAuthenticatorSlot>, Module::ANY_PROCESS},
    {&kDigestAuthenticatorCID, false, nullptr,
     vemto::Singleton<nsHttpdDigestAuthenticator, gDigestAuthenticatorSlot>, Module::ANY_PROCESS},
    {&kLockProviderCID, false, nullptr, vemto::Singleton<nsHttpdLockProvider, gLockProviderSlot>,
     Module::ANY_PROCESS},
    {&kWebservicesCID, false, nullptr, vemto::Singleton<nsHttpdWebservices, gWebservicesSlot>,
     Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_HTTPDPROVIDER_CONTRACTID, &kProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDBASICAUTHENTICATOR_CONTRACTID, &kBasicAuthenticatorCID, Module::ANY_PROCESS},
    {NS_HTTPDDIGESTAUTHENTICATOR_CONTRACTID, &kDigestAuthenticatorCID, Module::ANY_PROCESS},
    {NS_HTTPDLOCKPROVIDER_CONTRACTID, &kLockProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDWEBSERVICES_CONTRACTID, &kWebservicesCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

// The server core hands the connections of these listeners to the provider.
constexpr char kListenersCategory[] = "vemto.webserver.providers";

const Module::CategoryEntry kCategories[] = {
    {kListenersCategory, "vemto.webserver.providers.http", NS_HTTPDPROVIDER_CONTRACTID},
    {kListenersCategory, "ssl,vemto.webserver.providers.https", NS_HTTPDPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "LOCK", NS_HTTPDLOCKPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "UNLOCK", NS_HTTPDLOCKPROVIDER_CONTRACTID},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::httpengine::kModule = {
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
