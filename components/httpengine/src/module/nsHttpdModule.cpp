// The module descriptor of libhttpengine: the engine's classes, each a
// singleton service made under a lock of its own, and the module's load and
// unload steps, and the listener entries that bring the server core's HTTP
// and HTTPS connections to the provider. The class, contract and category
// tables grow as the method providers and the web-service classes arrive.
#include "module/nsHttpdModule.h"

#include "auth/nsHttpdBasicAuthenticator.h"
#include "auth/nsHttpdDigestAuthenticator.h"
#include "dispatch/nsHttpdProvider.h"
#include "files/nsHttpdGetProvider.h"
#include "files/nsHttpdOptionsProvider.h"
#include "nsIHttpdAuthenticator.h"
#include "nsIHttpdLockProvider.h"
#include "nsIHttpdMethodProvider.h"
#include "post/nsHttpdPostAmfProvider.h"
#include "post/nsHttpdPostJsonProvider.h"
#include "post/nsHttpdPostMultipartProvider.h"
#include "post/nsHttpdPostProvider.h"
#include "post/nsHttpdPostSoapProvider.h"
#include "serializers/nsHttpdWebservicesCollectionSerializer.h"
#include "serializers/nsHttpdWebservicesHDCPStructureSerializer.h"
#include "serializers/nsHttpdWebservicesSupportsPrimitiveSerializer.h"
#include "vemto/ModuleFactories.h"
#include "webdav/nsHttpdCopyMoveProvider.h"
#include "webdav/nsHttpdDeleteProvider.h"
#include "webdav/nsHttpdLockProvider.h"
#include "webdav/nsHttpdMkcolProvider.h"
#include "webdav/nsHttpdPropertiesProvider.h"
#include "webdav/nsHttpdPutProvider.h"
#include "webservices/nsHttpdWebservices.h"

namespace {

constexpr nsCID kProviderCID = NS_HTTPDPROVIDER_CID;
constexpr nsCID kBasicAuthenticatorCID = NS_HTTPDBASICAUTHENTICATOR_CID;
constexpr nsCID kDigestAuthenticatorCID = NS_HTTPDDIGESTAUTHENTICATOR_CID;
constexpr nsCID kLockProviderCID = NS_HTTPDLOCKPROVIDER_CID;
constexpr nsCID kWebservicesCID = NS_HTTPDWEBSERVICES_CID;
constexpr nsCID kGetProviderCID = NS_HTTPDGETPROVIDER_CID;
constexpr nsCID kOptionsProviderCID = NS_HTTPDOPTIONSPROVIDER_CID;
constexpr nsCID kPropertiesProviderCID = NS_HTTPDPROPERTIESPROVIDER_CID;
constexpr nsCID kPutProviderCID = NS_HTTPDPUTPROVIDER_CID;
constexpr nsCID kPostProviderCID = NS_HTTPDPOSTPROVIDER_CID;
constexpr nsCID kPostJsonProviderCID = NS_HTTPDPOSTJSONPROVIDER_CID;
constexpr nsCID kPostAmfProviderCID = NS_HTTPDPOSTAMFPROVIDER_CID;
constexpr nsCID kPostSoapProviderCID = NS_HTTPDPOSTSOAPPROVIDER_CID;
constexpr nsCID kPostMultipartProviderCID = NS_HTTPDPOSTMULTIPARTPROVIDER_CID;
constexpr nsCID kCollectionSerializerCID = NS_HTTPDWEBSERVICES_COLLECTIONSERIALIZER_CID;
constexpr nsCID kPrimitiveSerializerCID = NS_HTTPDWEBSERVICES_PRIMITIVESERIALIZER_CID;
constexpr nsCID kHDCPSerializerCID = NS_HTTPDWEBSERVICES_HDCPSERIALIZER_CID;
constexpr nsCID kDeleteProviderCID = NS_HTTPDDELETEPROVIDER_CID;
constexpr nsCID kMkcolProviderCID = NS_HTTPDMKCOLPROVIDER_CID;
constexpr nsCID kCopyMoveProviderCID = NS_HTTPDCOPYMOVEPROVIDER_CID;

// The singleton classes' slots, in the order in which the load step makes
// their locks and the unload step takes them down.
vemto::SingletonSlot gProviderSlot;
vemto::SingletonSlot gBasicAuthenticatorSlot;
vemto::SingletonSlot gDigestAuthenticatorSlot;
vemto::SingletonSlot gLockProviderSlot;
vemto::SingletonSlot gWebservicesSlot;
vemto::SingletonSlot gGetProviderSlot;
vemto::SingletonSlot gOptionsProviderSlot;
vemto::SingletonSlot gPropertiesProviderSlot;
vemto::SingletonSlot gPutProviderSlot;
vemto::SingletonSlot gPostProviderSlot;
vemto::SingletonSlot gPostJsonProviderSlot;
vemto::SingletonSlot gPostAmfProviderSlot;
vemto::SingletonSlot gPostSoapProviderSlot;
vemto::SingletonSlot gPostMultipartProviderSlot;
vemto::SingletonSlot gCollectionSerializerSlot;
vemto::SingletonSlot gPrimitiveSerializerSlot;
vemto::SingletonSlot gHDCPSerializerSlot;
vemto::SingletonSlot gDeleteProviderSlot;
vemto::SingletonSlot gMkcolProviderSlot;
vemto::SingletonSlot gCopyMoveProviderSlot;
vemto::SingletonSlot* const kSingletonSlots[] = {
    &gProviderSlot,         &gBasicAuthenticatorSlot,   &gDigestAuthenticatorSlot,
    &gLockProviderSlot,     &gWebservicesSlot,          &gPostProviderSlot,
    &gPostJsonProviderSlot, &gCollectionSerializerSlot, &gPrimitiveSerializerSlot,
    &gHDCPSerializerSlot,   &gGetProviderSlot,          &gOptionsProviderSlot,
    &gPostAmfProviderSlot,  &gPostSoapProviderSlot,     &gPostMultipartProviderSlot,
    &gPutProviderSlot,      &gDeleteProviderSlot,       &gMkcolProviderSlot,
    &gCopyMoveProviderSlot, &gPropertiesProviderSlot,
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
    {&kGetProviderCID, false, nullptr, vemto::Singleton<nsHttpdGetProvider, gGetProviderSlot>,
     Module::ANY_PROCESS},
    {&kOptionsProviderCID, false, nullptr,
     vemto::Singleton<nsHttpdOptionsProvider, gOptionsProviderSlot>, Module::ANY_PROCESS},
    {&kPropertiesProviderCID, false, nullptr,
     vemto::Singleton<nsHttpdPropertiesProvider, gPropertiesProviderSlot>, Module::ANY_PROCESS},
    {&kPutProviderCID, false, nullptr, vemto::Singleton<nsHttpdPutProvider, gPutProviderSlot>,
     Module::ANY_PROCESS},
    {&kPostProviderCID, false, nullptr, vemto::Singleton<nsHttpdPostProvider, gPostProviderSlot>,
     Module::ANY_PROCESS},
    {&kPostJsonProviderCID, false, nullptr,
     vemto::Singleton<nsHttpdPostJsonProvider, gPostJsonProviderSlot>, Module::ANY_PROCESS},
    {&kPostAmfProviderCID, false, nullptr,
     vemto::Singleton<nsHttpdPostAmfProvider, gPostAmfProviderSlot>, Module::ANY_PROCESS},
    {&kPostSoapProviderCID, false, nullptr,
     vemto::Singleton<nsHttpdPostSoapProvider, gPostSoapProviderSlot>, Module::ANY_PROCESS},
    {&kPostMultipartProviderCID, false, nullptr,
     vemto::Singleton<nsHttpdPostMultipartProvider, gPostMultipartProviderSlot>,
     Module::ANY_PROCESS},
    {&kCollectionSerializerCID, false, nullptr,
     vemto::SingletonWithoutInit<nsHttpdWebservicesCollectionSerializer, gCollectionSerializerSlot>,
     Module::ANY_PROCESS},
    {&kPrimitiveSerializerCID, false, nullptr,
     vemto::SingletonWithoutInit<nsHttpdWebservicesSupportsPrimitiveSerializer,
                                 gPrimitiveSerializerSlot>,
     Module::ANY_PROCESS},
    {&kHDCPSerializerCID, false, nullptr,
     vemto::SingletonWithoutInit<nsHttpdWebservicesHDCPStructureSerializer, gHDCPSerializerSlot>,
     Module::ANY_PROCESS},
    {&kDeleteProviderCID, false, nullptr,
     vemto::Singleton<nsHttpdDeleteProvider, gDeleteProviderSlot>, Module::ANY_PROCESS},
    {&kMkcolProviderCID, false, nullptr, vemto::Singleton<nsHttpdMkcolProvider, gMkcolProviderSlot>,
     Module::ANY_PROCESS},
    {&kCopyMoveProviderCID, false, nullptr,
     vemto::Singleton<nsHttpdCopyMoveProvider, gCopyMoveProviderSlot>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_HTTPDPROVIDER_CONTRACTID, &kProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDBASICAUTHENTICATOR_CONTRACTID, &kBasicAuthenticatorCID, Module::ANY_PROCESS},
    {NS_HTTPDDIGESTAUTHENTICATOR_CONTRACTID, &kDigestAuthenticatorCID, Module::ANY_PROCESS},
    {NS_HTTPDLOCKPROVIDER_CONTRACTID, &kLockProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDWEBSERVICES_CONTRACTID, &kWebservicesCID, Module::ANY_PROCESS},
    {NS_HTTPDGETPROVIDER_CONTRACTID, &kGetProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDOPTIONSPROVIDER_CONTRACTID, &kOptionsProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDPROPERTIESPROVIDER_CONTRACTID, &kPropertiesProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDPUTPROVIDER_CONTRACTID, &kPutProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDPOSTPROVIDER_CONTRACTID, &kPostProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDPOSTJSONPROVIDER_CONTRACTID, &kPostJsonProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDPOSTAMFPROVIDER_CONTRACTID, &kPostAmfProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDPOSTSOAPPROVIDER_CONTRACTID, &kPostSoapProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDPOSTMULTIPARTPROVIDER_CONTRACTID, &kPostMultipartProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDWEBSERVICES_COLLECTIONSERIALIZER_CONTRACTID, &kCollectionSerializerCID,
     Module::ANY_PROCESS},
    {NS_HTTPDWEBSERVICES_PRIMITIVESERIALIZER_CONTRACTID, &kPrimitiveSerializerCID,
     Module::ANY_PROCESS},
    {NS_HTTPDWEBSERVICES_HDCPSERIALIZER_CONTRACTID, &kHDCPSerializerCID, Module::ANY_PROCESS},
    {NS_HTTPDDELETEPROVIDER_CONTRACTID, &kDeleteProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDMKCOLPROVIDER_CONTRACTID, &kMkcolProviderCID, Module::ANY_PROCESS},
    {NS_HTTPDCOPYMOVEPROVIDER_CONTRACTID, &kCopyMoveProviderCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

// The serializer category: entry = the interface converted.
#define SERIALIZER_ENTRY(interfaceName, kind)               \
  {                                                         \
    NS_HTTPDWEBSERVICES_SERIALIZER_CATEGORY, interfaceName, \
        NS_HTTPDWEBSERVICES_##kind##SERIALIZER_CONTRACTID   \
  }

// The server core hands the connections of these listeners to the provider.
constexpr char kListenersCategory[] = "vemto.webserver.providers";

const Module::CategoryEntry kCategories[] = {
    {kListenersCategory, "vemto.webserver.providers.http", NS_HTTPDPROVIDER_CONTRACTID},
    {kListenersCategory, "ssl,vemto.webserver.providers.https", NS_HTTPDPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "OPTIONS", NS_HTTPDOPTIONSPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "GET", NS_HTTPDGETPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "HEAD", NS_HTTPDGETPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "POST", NS_HTTPDPOSTPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "PUT", NS_HTTPDPUTPROVIDER_CONTRACTID},
    {NS_HTTPD_POST_PROVIDERS_CATEGORY, "application/json+rpc", NS_HTTPDPOSTJSONPROVIDER_CONTRACTID},
    {NS_HTTPD_POST_PROVIDERS_CATEGORY, "application/x-amf", NS_HTTPDPOSTAMFPROVIDER_CONTRACTID},
    {NS_HTTPD_POST_PROVIDERS_CATEGORY, "application/soap+xml", NS_HTTPDPOSTSOAPPROVIDER_CONTRACTID},
    {NS_HTTPD_POST_PROVIDERS_CATEGORY, "multipart/form-data",
     NS_HTTPDPOSTMULTIPARTPROVIDER_CONTRACTID},
    SERIALIZER_ENTRY("nsIArray", COLLECTION),
    SERIALIZER_ENTRY("nsIMutableArray", COLLECTION),
    SERIALIZER_ENTRY("nsICollection", COLLECTION),
    SERIALIZER_ENTRY("nsISupportsArray", COLLECTION),
    SERIALIZER_ENTRY("nsISupportsPRInt16", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsPRInt32", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsPRInt64", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsPRUint8", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsPRUint16", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsPRUint32", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsPRUint64", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsPRTime", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsPRBool", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsFloat", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsDouble", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsCString", PRIMITIVE),
    SERIALIZER_ENTRY("nsISupportsString", PRIMITIVE),
    SERIALIZER_ENTRY("nsISystemHDCPStructure", HDCP),
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "LOCK", NS_HTTPDLOCKPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "UNLOCK", NS_HTTPDLOCKPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "PROPFIND", NS_HTTPDPROPERTIESPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "PROPPATCH", NS_HTTPDPROPERTIESPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "DELETE", NS_HTTPDDELETEPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "MKCOL", NS_HTTPDMKCOLPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "COPY", NS_HTTPDCOPYMOVEPROVIDER_CONTRACTID},
    {NS_HTTPD_METHOD_PROVIDERS_CATEGORY, "MOVE", NS_HTTPDCOPYMOVEPROVIDER_CONTRACTID},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::httpengine::kModule = {
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
