// The module descriptor of libactionformat: the AMF codec's classes, the
// category entries that name the remoting serializers by the interface they
// convert, and the module's load and unload steps.
//
// The remoting service and its four serializers are singletons; every
// other class is made afresh for each request.
#include "module/nsAMFModule.h"
#include "mozilla/Module.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFArrayPair.h"
#include "nsIAMFInputStream.h"
#include "nsIAMFObject.h"
#include "nsIAMFObject2.h"
#include "nsIAMFOutputStream.h"
#include "nsIAMFParser.h"
#include "nsIAMFParser2.h"
#include "nsIAMFSerializer.h"
#include "nsIAMFSerializer2.h"
#include "nsIAMFService.h"
#include "packet/nsAMFObject.h"
#include "packet/nsAMFObject2.h"
#include "reader/nsAMFParser.h"
#include "reader/nsAMFParser2.h"
#include "serializers/nsAMFSerializers.h"
#include "service/nsAMFService.h"
#include "streams/nsAMFInputStream.h"
#include "streams/nsAMFOutputStream.h"
#include "values/nsAMFAny.h"
#include "values/nsAMFArray.h"
#include "vemto/ModuleFactories.h"
#include "writer/nsAMFSerializer.h"
#include "writer/nsAMFSerializer2.h"

namespace {

constexpr nsCID kInputStreamCID = NS_AMFINPUTSTREAM_CID;
constexpr nsCID kOutputStreamCID = NS_AMFOUTPUTSTREAM_CID;
constexpr nsCID kObject2CID = NS_AMFOBJECT2_CID;
constexpr nsCID kParser2CID = NS_AMFPARSER2_CID;
constexpr nsCID kSerializer2CID = NS_AMFSERIALIZER2_CID;
constexpr nsCID kAnyCID = NS_AMFANY_CID;
constexpr nsCID kArrayCID = NS_AMFARRAY_CID;
constexpr nsCID kArrayPairCID = NS_AMFARRAYPAIR_CID;
constexpr nsCID kObjectCID = NS_AMFOBJECT_CID;
constexpr nsCID kParserCID = NS_AMFPARSER_CID;
constexpr nsCID kSerializerCID = NS_AMFSERIALIZER_CID;
constexpr nsCID kServiceCID = NS_AMFSERVICE_CID;
constexpr nsCID kCollectionSerializerCID = NS_AMFCOLLECTIONSERIALIZER_CID;
constexpr nsCID kVariantSerializerCID = NS_AMFVARIANTSERIALIZER_CID;
constexpr nsCID kPrimitivesSerializerCID = NS_AMFPRIMITIVESSERIALIZER_CID;
constexpr nsCID kPropertyBagSerializerCID = NS_AMFPROPERTYBAGSERIALIZER_CID;

constexpr char kSerializerCategory[] = NS_AMFSERIALIZER_CATEGORY;
constexpr char kCollectionSerializerContractID[] = NS_AMFCOLLECTIONSERIALIZER_CONTRACTID;
constexpr char kVariantSerializerContractID[] = NS_AMFVARIANTSERIALIZER_CONTRACTID;
constexpr char kPrimitivesSerializerContractID[] = NS_AMFPRIMITIVESSERIALIZER_CONTRACTID;
constexpr char kPropertyBagSerializerContractID[] = NS_AMFPROPERTYBAGSERIALIZER_CONTRACTID;

vemto::SingletonSlot gServiceSlot;
vemto::SingletonSlot gCollectionSlot;
vemto::SingletonSlot gVariantSlot;
vemto::SingletonSlot gPrimitivesSlot;
vemto::SingletonSlot gPropertyBagSlot;
vemto::SingletonSlot* const kSlots[] = {&gServiceSlot, &gCollectionSlot, &gVariantSlot,
                                        &gPrimitivesSlot, &gPropertyBagSlot};
vemto::ModuleSingletons gSingletons(kSlots);

nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;

const Module::CIDEntry kClasses[] = {
    {&kInputStreamCID, false, nullptr, vemto::MakeEachTime<nsAMFInputStream>, Module::ANY_PROCESS},
    {&kOutputStreamCID, false, nullptr, vemto::MakeEachTime<nsAMFOutputStream>,
     Module::ANY_PROCESS},
    {&kObject2CID, false, nullptr, vemto::MakeEachTimeWithInit<nsAMFObject2>, Module::ANY_PROCESS},
    {&kParser2CID, false, nullptr, vemto::MakeEachTime<nsAMFParser2>, Module::ANY_PROCESS},
    {&kSerializer2CID, false, nullptr, vemto::MakeEachTime<nsAMFSerializer2>, Module::ANY_PROCESS},
    {&kAnyCID, false, nullptr, vemto::MakeEachTime<nsAMFAny>, Module::ANY_PROCESS},
    {&kArrayCID, false, nullptr, vemto::MakeEachTime<nsAMFArray>, Module::ANY_PROCESS},
    {&kArrayPairCID, false, nullptr, vemto::MakeEachTime<nsAMFArrayPair>, Module::ANY_PROCESS},
    {&kObjectCID, false, nullptr, vemto::MakeEachTimeWithInit<nsAMFObject>, Module::ANY_PROCESS},
    {&kParserCID, false, nullptr, vemto::MakeEachTime<nsAMFParser>, Module::ANY_PROCESS},
    {&kSerializerCID, false, nullptr, vemto::MakeEachTime<nsAMFSerializer>, Module::ANY_PROCESS},
    {&kServiceCID, false, nullptr, vemto::Singleton<nsAMFService, gServiceSlot>,
     Module::ANY_PROCESS},
    {&kCollectionSerializerCID, false, nullptr,
     vemto::SingletonWithoutInit<nsAMFCollectionSerializer, gCollectionSlot>, Module::ANY_PROCESS},
    {&kVariantSerializerCID, false, nullptr,
     vemto::SingletonWithoutInit<nsAMFVariantSerializer, gVariantSlot>, Module::ANY_PROCESS},
    {&kPrimitivesSerializerCID, false, nullptr,
     vemto::SingletonWithoutInit<nsAMFPrimitivesSerializer, gPrimitivesSlot>, Module::ANY_PROCESS},
    {&kPropertyBagSerializerCID, false, nullptr,
     vemto::SingletonWithoutInit<nsAMFPropertyBagSerializer, gPropertyBagSlot>,
     Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};

const Module::ContractIDEntry kContracts[] = {
    {NS_AMFINPUTSTREAM_CONTRACTID, &kInputStreamCID, Module::ANY_PROCESS},
    {NS_AMFOUTPUTSTREAM_CONTRACTID, &kOutputStreamCID, Module::ANY_PROCESS},
    {NS_AMFOBJECT2_CONTRACTID, &kObject2CID, Module::ANY_PROCESS},
    {NS_AMFPARSER2_CONTRACTID, &kParser2CID, Module::ANY_PROCESS},
    {NS_AMFSERIALIZER2_CONTRACTID, &kSerializer2CID, Module::ANY_PROCESS},
    {NS_AMFANY_CONTRACTID, &kAnyCID, Module::ANY_PROCESS},
    {NS_AMFARRAY_CONTRACTID, &kArrayCID, Module::ANY_PROCESS},
    {NS_AMFARRAYPAIR_CONTRACTID, &kArrayPairCID, Module::ANY_PROCESS},
    {NS_AMFOBJECT_CONTRACTID, &kObjectCID, Module::ANY_PROCESS},
    {NS_AMFPARSER_CONTRACTID, &kParserCID, Module::ANY_PROCESS},
    {NS_AMFSERIALIZER_CONTRACTID, &kSerializerCID, Module::ANY_PROCESS},
    {NS_AMFSERVICE_CONTRACTID, &kServiceCID, Module::ANY_PROCESS},
    {kCollectionSerializerContractID, &kCollectionSerializerCID, Module::ANY_PROCESS},
    {kVariantSerializerContractID, &kVariantSerializerCID, Module::ANY_PROCESS},
    {kPrimitivesSerializerContractID, &kPrimitivesSerializerCID, Module::ANY_PROCESS},
    {kPropertyBagSerializerContractID, &kPropertyBagSerializerCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};

// Entry: the interface a serializer converts; value: its contract ID.
const Module::CategoryEntry kCategories[] = {
    {kSerializerCategory, "nsIArray", kCollectionSerializerContractID},
    {kSerializerCategory, "nsICollection", kCollectionSerializerContractID},
    {kSerializerCategory, "nsIVariant", kVariantSerializerContractID},
    {kSerializerCategory, "nsISupportsPrimitive", kPrimitivesSerializerContractID},
    {kSerializerCategory, "nsIPropertyBag", kPropertyBagSerializerContractID},
    {kSerializerCategory, "nsIPropertyBag2", kPropertyBagSerializerContractID},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const mozilla::Module vemto::amf::kModule = {
    Module::kVersion, kClasses, kContracts, kCategories, nullptr, LoadStep, UnloadStep,
};
