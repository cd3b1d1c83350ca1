// The service object: its module entries, its Init against a category
// manager that misbehaves, and object serialization through the
// serializer category with the module's own serializers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AMFRemoteProbe.h"
#include "AMFTestSupport.h"
#include "AnyText.h"
#include "mozilla/RefPtr.h"
#include "nsArrayEnumerator.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsICategoryManager.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritableVariant.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"

namespace {

// The real category manager, except that enumerating fails while
// mFailEnumeration is set, and that the serializer category starts with
// an entry that is no text.
class OddCategories final : public nsICategoryManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetCategoryEntry(const char* aCategory, const char* aEntry, char** aResult) override {
    // Plain forwarding: mReal has to be set before the first call, since none of the forwarders
    // checks it for null.
    return mReal->GetCategoryEntry(aCategory, aEntry, aResult);
  }
  NS_IMETHOD AddCategoryEntry(const char* aCategory, const char* aEntry, const char* aValue,
                              bool aPersist, bool aReplace, char** aResult) override {
    return mReal->AddCategoryEntry(aCategory, aEntry, aValue, aPersist, aReplace, aResult);
  }
  NS_IMETHOD DeleteCategoryEntry(const char* aCategory, const char* aEntry,
                                 bool aPersist) override {
    return mReal->DeleteCategoryEntry(aCategory, aEntry, aPersist);
  }
  NS_IMETHOD DeleteCategory(const char* aCategory) override {
    return mReal->DeleteCategory(aCategory);
  }
  NS_IMETHOD EnumerateCategory(const char* aCategory, nsISimpleEnumerator** aResult) override {
    // Fails before the real manager is asked and leaves *aResult unwritten, so the caller has only
    // the status to go by.
    if (mFailEnumeration) return NS_ERROR_OUT_OF_MEMORY;
    nsCOMPtr<nsISimpleEnumerator> real;
    nsresult rv = mReal->EnumerateCategory(aCategory, getter_AddRefs(real));
    if (NS_FAILED(rv)) return rv;
    // This object stands first in every category enumerated, whatever aCategory is. It answers
    // QueryInterface for nsICategoryManager but not for nsISupportsCString, which makes it the
    // entry that is no text. The real entries follow in their own order.
    std::vector<nsCOMPtr<nsISupports>> items{nsCOMPtr<nsISupports>(this)};
    nsCOMPtr<nsISupports> item;
    while (NS_SUCCEEDED(real->GetNext(getter_AddRefs(item)))) items.push_back(item);
    *aResult = NS_NewArrayEnumerator(std::move(items)).take();
    return NS_OK;
  }
  NS_IMETHOD EnumerateCategories(nsISimpleEnumerator** aResult) override {
    return mReal->EnumerateCategories(aResult);
  }

  nsCOMPtr<nsICategoryManager> mReal;
  bool mFailEnumeration = false;

 private:
  // Private, so that only Release can destroy the object and nobody puts one on the stack.
  ~OddCategories() = default;
};
NS_IMPL_ISUPPORTS(OddCategories, nsICategoryManager)

OddCategories* gOddCategories = nullptr;

// A constructor function receives no data of its own, so the instance reaches it through
// gOddCategories, which must be set as long as the contract can be asked for. QueryInterface adds
// the reference that the caller then owns.
nsresult MakeOddCategories(nsISupports*, const nsIID& aIID, void** aResult) {
  return gOddCategories->QueryInterface(aIID, aResult);
}

class AMFServiceObjectTest : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    mProbe = new AMFRemoteProbe();
    // mInterfaces stays empty here: these tests hand the provider to SerializeObject and never
    // call a method through it.
    mProvider = new AMFTestProvider(mProbe);
  }
  void TearDown() override {
    // The fixture's references go before the base class ends the component model, the reverse of
    // the order in SetUp.
    mProvider = nullptr;
    mProbe = nullptr;
    ComponentModelTest::TearDown();
  }

  // "<status> <value>" of one SerializeObject.
  std::string Serialize(const nsIID* aIID, nsISupports* aObject) {
    // The value is a fresh any for each run and is rendered after a failure too, so "failed null"
    // also says that the failing serializer left nothing in it.
    nsCOMPtr<nsIAMFService> service = do_GetService(NS_AMFSERVICE_CONTRACTID);
    nsCOMPtr<nsIAMFAny> value = do_CreateInstance(NS_AMFANY_CONTRACTID);
    nsresult rv = service->SerializeObject(mProvider, aIID, aObject, value);
    return (NS_SUCCEEDED(rv) ? "ok " : "failed ") + AnyText(value);
  }

  RefPtr<AMFRemoteProbe> mProbe;
  RefPtr<AMFTestProvider> mProvider;
};

TEST_F(AMFServiceObjectTest, ServiceAndSerializersAreSingletons) {
  const std::pair<const char*, nsCID> kSingletons[] = {
      {NS_AMFSERVICE_CONTRACTID, NS_AMFSERVICE_CID},
      {NS_AMFCOLLECTIONSERIALIZER_CONTRACTID, NS_AMFCOLLECTIONSERIALIZER_CID},
      {NS_AMFVARIANTSERIALIZER_CONTRACTID, NS_AMFVARIANTSERIALIZER_CID},
      {NS_AMFPRIMITIVESSERIALIZER_CONTRACTID, NS_AMFPRIMITIVESSERIALIZER_CID},
      {NS_AMFPROPERTYBAGSERIALIZER_CONTRACTID, NS_AMFPROPERTYBAGSERIALIZER_CID},
  };
  // Two calls of do_CreateInstance, not do_GetService, must hand back one object. Both pointers
  // are held as nsISupports, the interface by which XPCOM defines identity, so comparing them
  // compares objects.
  for (const auto& [contract, cid] : kSingletons) {
    nsCOMPtr<nsISupports> byContract = do_CreateInstance(contract);
    nsCOMPtr<nsISupports> byClass = do_CreateInstance(cid);
    ASSERT_TRUE(byContract) << contract;
    EXPECT_EQ(byContract, byClass) << contract;
  }
}

TEST_F(AMFServiceObjectTest, InitWarnsAboutForeignEntriesAndAFailedInitIsRetried) {
  RefPtr<OddCategories> odd = new OddCategories();
  // The real manager has to be fetched before the registration below. Afterwards the same contract
  // leads to MakeOddCategories, and the forwarders would call themselves without end.
  odd->mReal = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  gOddCategories = odd;
  const nsCID kOddCID = {
      0x2b9e4d61, 0x7a3c, 0x4e15, {0x9d, 0x2f, 0x61, 0x0c, 0x3e, 0x8a, 0x5b, 0x47}};
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kOddCID, NS_CATEGORYMANAGER_CONTRACTID,
                                                    MakeOddCategories));

  odd->mFailEnumeration = true;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIAMFService> service = do_GetService(NS_AMFSERVICE_CONTRACTID, &rv);
  // The enumeration's own error code must come out of do_GetService unchanged, and no
  // half-initialised service with it.
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, rv);
  EXPECT_FALSE(service);

  odd->mFailEnumeration = false;
  // Capturing starts before the second request, because the message is logged while the service
  // initialises.
  vemto::testing::LogCapture capture;
  service = do_GetService(NS_AMFSERVICE_CONTRACTID, &rv);
  EXPECT_EQ(NS_OK, rv);
  EXPECT_TRUE(service);
  // Exactly one message, for the one foreign entry at the head of the list; that entry is skipped
  // and Init still succeeds.
  EXPECT_EQ(1u, capture.Count("debug", "'Category entry not an nsISupportsCString!'"));
  service = nullptr;
  // From here on MakeOddCategories would dereference null, so nothing may ask for the category
  // manager's contract again in this test.
  gOddCategories = nullptr;
}

TEST_F(AMFServiceObjectTest, ObjectsThroughTheirSerializerOrAsText) {
  nsCOMPtr<nsIWritableVariant> number = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID);
  number->SetAsInt32(5);
  EXPECT_EQ("ok i5", Serialize(&NS_GET_IID(nsIVariant), number));
  // No entry for the interface itself, though its parent has one.
  char* writable = NS_GET_IID(nsIWritableVariant).ToString();
  // The lookup goes by the exact interface asked for. It finds nothing here, so the fallback text
  // "object {iid}" names that interface.
  EXPECT_EQ("ok \"object " + std::string(writable) + "\"",
            Serialize(&NS_GET_IID(nsIWritableVariant), number));
  // ToString allocates its result; it is freed only after the last expectation has copied it.
  free(writable);
  // Without an interface: the first registered interface the object has.
  EXPECT_EQ("ok i5", Serialize(nullptr, number));
  // The probe has none of the registered interfaces, so the text carries the IID of nsISupports.
  // The cast is needed because the probe inherits nsISupports twice and the conversion would be
  // ambiguous.
  EXPECT_EQ("ok \"object {00000000-0000-0000-c000-000000000046}\"",
            Serialize(nullptr, static_cast<nsIAMFRemoteProbe*>(mProbe)));
  // A serializer's failure is the outcome; the text is not tried.
  nsCOMPtr<nsIWritableVariant> nothing = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID);
  // If the failure fell through to the text, the outcome would start with "ok" and name
  // nsIVariant.
  nothing->SetAsVoid();
  EXPECT_EQ("failed null", Serialize(&NS_GET_IID(nsIVariant), nothing));

  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  bag->SetProperty(u"n"_ns, number);
  // The bag's serializer hands each property value on in turn: the variant holding 5 becomes i5
  // under the key n.
  EXPECT_EQ("ok {n:i5}", Serialize(nullptr, bag));
}

TEST_F(AMFServiceObjectTest, BagHoldingItselfFails) {
  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  nsCOMPtr<nsIWritableVariant> self = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID);
  self->SetAsInterface(NS_GET_IID(nsIPropertyBag), bag);
  bag->SetProperty(u"self"_ns, self);
  // The bag holds a variant that holds the bag, so following the values never reaches an end and
  // has to be stopped with an error. Only the prefix is compared; what the value holds by then is
  // left open.
  EXPECT_EQ(0u, Serialize(nullptr, bag).find("failed"));
  bag->DeleteProperty(u"self"_ns);  // breaks the cycle of references
}

}  // namespace
