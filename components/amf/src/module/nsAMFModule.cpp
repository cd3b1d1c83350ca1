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
#include "vemto/ModuleClasses.h"
#include "vemto/ModuleFactories.h"
#include "writer/nsAMFSerializer.h"
#include "writer/nsAMFSerializer2.h"

namespace {

// A named array, because OneCategory takes the category as a template argument and a string
// literal cannot be one.
constexpr char kSerializerCategory[] = NS_AMFSERIALIZER_CATEGORY;
// Each serializer's contract ID is used both in its class row and in the category entries, so both
// tables refer to one constant. The collection serializer, for example, has one row and two
// entries, nsIArray and nsICollection; if the texts differed, an entry would name a contract that
// no row registers.
constexpr char kCollectionSerializerContractID[] = NS_AMFCOLLECTIONSERIALIZER_CONTRACTID;
constexpr char kVariantSerializerContractID[] = NS_AMFVARIANTSERIALIZER_CONTRACTID;
constexpr char kPrimitivesSerializerContractID[] = NS_AMFPRIMITIVESSERIALIZER_CONTRACTID;
constexpr char kPropertyBagSerializerContractID[] = NS_AMFPROPERTYBAGSERIALIZER_CONTRACTID;

// One slot for each singleton class. The slots are named objects at namespace scope because the
// rows below pass them as template arguments, which ties each constructor to its own slot at
// compile time. Two classes must not share a slot.
vemto::SingletonSlot gServiceSlot;
vemto::SingletonSlot gCollectionSlot;
vemto::SingletonSlot gVariantSlot;
vemto::SingletonSlot gPrimitivesSlot;
vemto::SingletonSlot gPropertyBagSlot;
// gSingletons knows the slots only through this list. A new singleton needs its slot here as well
// as in its row, or the load and unload steps will pass it by.
vemto::SingletonSlot* const kSlots[] = {&gServiceSlot, &gCollectionSlot, &gVariantSlot,
                                        &gPrimitivesSlot, &gPropertyBagSlot};
vemto::ModuleSingletons gSingletons(kSlots);

// The module descriptor holds plain function pointers, so these two functions stand between it and
// the gSingletons object.
nsresult LoadStep() { return gSingletons.Load(); }

void UnloadStep() { gSingletons.Unload(); }

using mozilla::Module;
using vemto::MakeEachTime;
using vemto::MakeEachTimeWithInit;
using vemto::SingletonWithoutInit;

// Each row gives a class ID, a contract ID and the constructor that serves both. The two packet
// classes need the form with Init, since PacketLists::Init makes their header and body lists;
// without it the lists would stay null and the first AddHeader or AddBody would call through a
// null pointer. The service is also built with its Init step, while the four serializers have none
// to run.
constexpr vemto::ClassRow kRows[] = {
    {NS_AMFINPUTSTREAM_CID, NS_AMFINPUTSTREAM_CONTRACTID, MakeEachTime<nsAMFInputStream>},
    {NS_AMFOUTPUTSTREAM_CID, NS_AMFOUTPUTSTREAM_CONTRACTID, MakeEachTime<nsAMFOutputStream>},
    {NS_AMFOBJECT2_CID, NS_AMFOBJECT2_CONTRACTID, MakeEachTimeWithInit<nsAMFObject2>},
    {NS_AMFPARSER2_CID, NS_AMFPARSER2_CONTRACTID, MakeEachTime<nsAMFParser2>},
    {NS_AMFSERIALIZER2_CID, NS_AMFSERIALIZER2_CONTRACTID, MakeEachTime<nsAMFSerializer2>},
    {NS_AMFANY_CID, NS_AMFANY_CONTRACTID, MakeEachTime<nsAMFAny>},
    {NS_AMFARRAY_CID, NS_AMFARRAY_CONTRACTID, MakeEachTime<nsAMFArray>},
    {NS_AMFARRAYPAIR_CID, NS_AMFARRAYPAIR_CONTRACTID, MakeEachTime<nsAMFArrayPair>},
    {NS_AMFOBJECT_CID, NS_AMFOBJECT_CONTRACTID, MakeEachTimeWithInit<nsAMFObject>},
    {NS_AMFPARSER_CID, NS_AMFPARSER_CONTRACTID, MakeEachTime<nsAMFParser>},
    {NS_AMFSERIALIZER_CID, NS_AMFSERIALIZER_CONTRACTID, MakeEachTime<nsAMFSerializer>},
    {NS_AMFSERVICE_CID, NS_AMFSERVICE_CONTRACTID, vemto::Singleton<nsAMFService, gServiceSlot>},
    {NS_AMFCOLLECTIONSERIALIZER_CID, kCollectionSerializerContractID,
     SingletonWithoutInit<nsAMFCollectionSerializer, gCollectionSlot>},
    {NS_AMFVARIANTSERIALIZER_CID, kVariantSerializerContractID,
     SingletonWithoutInit<nsAMFVariantSerializer, gVariantSlot>},
    {NS_AMFPRIMITIVESSERIALIZER_CID, kPrimitivesSerializerContractID,
     SingletonWithoutInit<nsAMFPrimitivesSerializer, gPrimitivesSlot>},
    {NS_AMFPROPERTYBAGSERIALIZER_CID, kPropertyBagSerializerContractID,
     SingletonWithoutInit<nsAMFPropertyBagSerializer, gPropertyBagSlot>},
};
using Classes = vemto::ModuleClasses<kRows>;

// Entry: the interface a serializer converts; value: its contract ID.
constexpr vemto::CategoryRow kEntries[] = {
    {"nsIArray", kCollectionSerializerContractID},
    {"nsICollection", kCollectionSerializerContractID},
    {"nsIVariant", kVariantSerializerContractID},
    {"nsISupportsPrimitive", kPrimitivesSerializerContractID},
    {"nsIPropertyBag", kPropertyBagSerializerContractID},
    {"nsIPropertyBag2", kPropertyBagSerializerContractID},
};
using Categories = vemto::OneCategory<kSerializerCategory, kEntries>;

}  // namespace

// The null is the place of the optional factory hook: without one, classes are made only through
// the constructors in the class table. A const object at namespace scope is local to its source
// file by default; the extern declaration in the header is what lets others link to this one.
const mozilla::Module vemto::amf::kModule = {
    Module::kVersion, Classes::kClasses, Classes::kContracts, Categories::kEntries,
    nullptr,          LoadStep,          UnloadStep,
};
