// The module descriptor of libhttpengine: the engine's classes (one table
// row each), the module's load and unload steps, and the categories: the
// listener entries that bring the server core's HTTP and HTTPS connections to
// the provider, the method and POST providers, and the web-service
// serializers.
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

// Every class of the module, one row each: the prefix of its class ID and
// contract ID macros, its class, and its factory (Singleton: Init runs
// before the service is handed out; SingletonWithoutInit). Each class is a
// singleton service made under a lock of its own; the rows' order is the
// order in which the load step makes the locks and the unload step takes
// the services down.
#define HTTPENGINE_CLASSES(CLASS)                                                               \
  CLASS(NS_HTTPDPROVIDER, nsHttpdProvider, Singleton)                                           \
  CLASS(NS_HTTPDBASICAUTHENTICATOR, nsHttpdBasicAuthenticator, Singleton)                       \
  CLASS(NS_HTTPDDIGESTAUTHENTICATOR, nsHttpdDigestAuthenticator, Singleton)                     \
  CLASS(NS_HTTPDLOCKPROVIDER, nsHttpdLockProvider, Singleton)                                   \
  CLASS(NS_HTTPDWEBSERVICES, nsHttpdWebservices, Singleton)                                     \
  CLASS(NS_HTTPDPOSTPROVIDER, nsHttpdPostProvider, Singleton)                                   \
  CLASS(NS_HTTPDPOSTJSONPROVIDER, nsHttpdPostJsonProvider, Singleton)                           \
  CLASS(NS_HTTPDWEBSERVICES_COLLECTIONSERIALIZER, nsHttpdWebservicesCollectionSerializer,       \
        SingletonWithoutInit)                                                                   \
  CLASS(NS_HTTPDWEBSERVICES_PRIMITIVESERIALIZER, nsHttpdWebservicesSupportsPrimitiveSerializer, \
        SingletonWithoutInit)                                                                   \
  CLASS(NS_HTTPDWEBSERVICES_HDCPSERIALIZER, nsHttpdWebservicesHDCPStructureSerializer,          \
        SingletonWithoutInit)                                                                   \
  CLASS(NS_HTTPDGETPROVIDER, nsHttpdGetProvider, Singleton)                                     \
  CLASS(NS_HTTPDOPTIONSPROVIDER, nsHttpdOptionsProvider, Singleton)                             \
  CLASS(NS_HTTPDPOSTAMFPROVIDER, nsHttpdPostAmfProvider, Singleton)                             \
  CLASS(NS_HTTPDPOSTSOAPPROVIDER, nsHttpdPostSoapProvider, Singleton)                           \
  CLASS(NS_HTTPDPOSTMULTIPARTPROVIDER, nsHttpdPostMultipartProvider, Singleton)                 \
  CLASS(NS_HTTPDPUTPROVIDER, nsHttpdPutProvider, Singleton)                                     \
  CLASS(NS_HTTPDDELETEPROVIDER, nsHttpdDeleteProvider, Singleton)                               \
  CLASS(NS_HTTPDMKCOLPROVIDER, nsHttpdMkcolProvider, Singleton)                                 \
  CLASS(NS_HTTPDCOPYMOVEPROVIDER, nsHttpdCopyMoveProvider, Singleton)                           \
  CLASS(NS_HTTPDPROPERTIESPROVIDER, nsHttpdPropertiesProvider, Singleton)

// The class ID of T, and the slot of its singleton.
template <class T>
constexpr nsCID kClassID = {};
template <class T>
vemto::SingletonSlot gSlot;

#define CLASS_ID(prefix, type, factory) \
  template <>                           \
  constexpr nsCID kClassID<type> = prefix##_CID;
HTTPENGINE_CLASSES(CLASS_ID)

#define SLOT(prefix, type, factory) &gSlot<type>,
vemto::SingletonSlot* const kSingletonSlots[] = {HTTPENGINE_CLASSES(SLOT)};
vemto::ModuleSingletons gSingletons(kSingletonSlots);

nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;

#define CLASS_ENTRY(prefix, type, factory) \
  {&kClassID<type>, false, nullptr, vemto::factory<type, gSlot<type>>, Module::ANY_PROCESS},
const Module::CIDEntry kClasses[] = {
    HTTPENGINE_CLASSES(CLASS_ENTRY)  // one entry per row, then the end
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

#define CONTRACT_ENTRY(prefix, type, factory) \
  {prefix##_CONTRACTID, &kClassID<type>, Module::ANY_PROCESS},
const Module::ContractIDEntry kContracts[] = {
    HTTPENGINE_CLASSES(CONTRACT_ENTRY)  // one entry per row, then the end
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
