// The module's classes, categories and load steps, through the component
// manager as every caller reaches them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mozilla/Module.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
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
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIMutableArray.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFixture.h"
#include "vemto/ModuleStepsTesting.h"

namespace {

// One class with the two names a caller may ask by. The contract ID and the class ID in a row must
// lead to the same class, and iid is the interface both requests ask for.
struct ClassRow {
  const char* contract;
  nsCID cid;
  nsIID iid;
};

// A row must pair a contract ID with the class ID the component manager resolves it to, since the
// test compares the two. Each interface has to be one the class implements, or creation itself
// fails.
const ClassRow kClasses[] = {
    {NS_AMFINPUTSTREAM_CONTRACTID, NS_AMFINPUTSTREAM_CID, NS_GET_IID(nsIAMFInputStream)},
    {NS_AMFOUTPUTSTREAM_CONTRACTID, NS_AMFOUTPUTSTREAM_CID, NS_GET_IID(nsIAMFOutputStream)},
    {NS_AMFOBJECT2_CONTRACTID, NS_AMFOBJECT2_CID, NS_GET_IID(nsIAMFObject2)},
    {NS_AMFPARSER2_CONTRACTID, NS_AMFPARSER2_CID, NS_GET_IID(nsIAMFParser2)},
    {NS_AMFSERIALIZER2_CONTRACTID, NS_AMFSERIALIZER2_CID, NS_GET_IID(nsIAMFSerializer2)},
    {NS_AMFANY_CONTRACTID, NS_AMFANY_CID, NS_GET_IID(nsIAMFAny)},
    {NS_AMFARRAY_CONTRACTID, NS_AMFARRAY_CID, NS_GET_IID(nsIAMFArray)},
    {NS_AMFARRAYPAIR_CONTRACTID, NS_AMFARRAYPAIR_CID, NS_GET_IID(nsIAMFArrayPair)},
    {NS_AMFOBJECT_CONTRACTID, NS_AMFOBJECT_CID, NS_GET_IID(nsIAMFObject)},
    {NS_AMFPARSER_CONTRACTID, NS_AMFPARSER_CID, NS_GET_IID(nsIAMFParser)},
    {NS_AMFSERIALIZER_CONTRACTID, NS_AMFSERIALIZER_CID, NS_GET_IID(nsIAMFSerializer)},
};

class AMFModuleTest : public vemto::test::ModuleFixture {
 protected:
  AMFModuleTest() : ModuleFixture("amf-module", ACTIONFORMAT_MODULE) {}
};

// Each class is made by both names, its contract ID is resolved back to the class ID, and then two
// requests that must be refused are tried on it.
TEST_F(AMFModuleTest, ClassesResolveByClassAndContractID) {
  nsCOMPtr<nsIComponentManager> manager;
  ASSERT_EQ(NS_OK, NS_GetComponentManager(getter_AddRefs(manager)));
  // The registrar is a second interface of the same component manager, and ContractIDToCID is
  // reached through it.
  nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(manager);
  ASSERT_TRUE(registrar);
  for (const ClassRow& row : kClasses) {
    // All rows fail on the same source lines, so the trace adds the contract ID to the message. A
    // failed ASSERT ends the whole test and leaves the later rows unchecked.
    SCOPED_TRACE(row.contract);
    nsCOMPtr<nsISupports> byContract, byClass;
    ASSERT_EQ(NS_OK, manager->CreateInstanceByContractID(row.contract, nullptr, row.iid,
                                                         getter_AddRefs(byContract)));
    ASSERT_EQ(NS_OK, manager->CreateInstance(row.cid, nullptr, row.iid, getter_AddRefs(byClass)));
    EXPECT_NE(byContract, byClass);  // made for each request
    nsCID* resolved = nullptr;
    ASSERT_EQ(NS_OK, registrar->ContractIDToCID(row.contract, &resolved));
    EXPECT_TRUE(resolved->Equals(row.cid));
    // ContractIDToCID hands over an allocated copy that the caller must free. The comparison
    // before it is an EXPECT, so a mismatch still gets here.
    free(resolved);

    // A refused request leaves a null result.
    void* result = reinterpret_cast<void*>(1);
    // Whatever non-null outer object is passed asks for aggregation; the instance just made serves
    // as one. The result starts as the non-null value 1, so the null seen afterwards must have
    // been written by the call.
    nsCOMPtr<nsISupports> outer = byClass;
    EXPECT_EQ(NS_ERROR_NO_AGGREGATION, manager->CreateInstance(row.cid, outer, row.iid, &result));
    EXPECT_EQ(nullptr, result);
    // The refusal before left null here, so the marker is set again or the next null check would
    // prove nothing.
    result = reinterpret_cast<void*>(1);
    EXPECT_EQ(NS_ERROR_NO_INTERFACE,
              manager->CreateInstance(row.cid, nullptr, NS_GET_IID(nsICategoryManager), &result));
    EXPECT_EQ(nullptr, result);
  }
}

// Six interface names lead to four serializers: the two collection interfaces share one contract
// ID and the two property bag interfaces share another.
TEST_F(AMFModuleTest, SerializerCategoryNamesOneSerializerPerInterface) {
  const std::pair<const char*, const char*> entries[] = {
      {"nsIArray", "@vemto/amf/serializer/collection;1"},
      {"nsICollection", "@vemto/amf/serializer/collection;1"},
      {"nsIVariant", "@vemto/amf/serializer/variant;1"},
      {"nsISupportsPrimitive", "@vemto/amf/serializer/primitives;1"},
      {"nsIPropertyBag", "@vemto/amf/serializer/propertybag;1"},
      {"nsIPropertyBag2", "@vemto/amf/serializer/propertybag;1"},
  };
  for (const auto& [entry, contract] : entries)
    EXPECT_EQ(contract, vemto::test::CategoryEntry("vemto.webservices.amf.serializer", entry))
        << entry;
}

// Constructor for an array class that cannot be made. It follows the rule of a null result on
// failure, and the test looks for its error code at the far end.
nsresult NoArray(nsISupports*, const nsIID&, void** aResult) {
  *aResult = nullptr;
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

// The failing constructor is registered under the platform array's contract ID, so a packet that
// asks for an array while it is being created meets the failure. The packet's creation must then
// pass on that same code, not one of its own, and give no object.
TEST_F(AMFModuleTest, PacketWithoutPlatformArrayAnswersInitsFailure) {
  // This class ID is known only to this test, so the constructor can be reached from the packet
  // only through the contract ID it is registered with.
  const nsCID kNoArrayCID = {
      0x5e0c1a2b, 0x1d2e, 0x4f30, {0x8a, 0x41, 0x52, 0x63, 0x74, 0x85, 0x96, 0xa7}};
  ASSERT_EQ(NS_OK,
            vemto::core::RegisterConstructor(kNoArrayCID, NS_VEMTO_ARRAY_CONTRACTID, NoArray));
  // Starting from NS_OK means the error code compared below must have been stored by
  // do_CreateInstance.
  nsresult rv = NS_OK;
  nsCOMPtr<nsIAMFObject2> packet = do_CreateInstance(NS_AMFOBJECT2_CONTRACTID, &rv);
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, rv);
  EXPECT_FALSE(packet);
}

// The reports are compared as a whole vector: the repeated load must be reported first, the
// repeated unload second, and a further report would fail the test too.
TEST_F(AMFModuleTest, LoadAndUnloadStepsRefuseToRunTwice) {
  std::vector<std::string> reports = vemto::test::RunModuleStepsTwice(ACTIONFORMAT_MODULE);
  EXPECT_EQ((std::vector<std::string>{"Recursive layout module initialization",
                                      "Shutdown when not initialized"}),
            reports);
}

}  // namespace
