// The second-generation packet: version, and header and body records.
#include "AMFTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject2.h"
#include "nsIArray.h"
#include "nsIPropertyBag2.h"
#include "nsIVariant.h"
#include "nsIWritableVariant.h"
#include "nsString.h"

namespace {

class AMFObject2Test : public OneObjectTest<nsIAMFObject2> {
 protected:
  AMFObject2Test() : OneObjectTest(NS_AMFOBJECT2_CONTRACTID) {}

  // EXPECT is used because gtest's ASSERT macros need a function that returns void. A failed query
  // is therefore recorded and a null record returned.
  static nsCOMPtr<nsIPropertyBag2> Record(nsIArray* aList, uint32_t aIndex) {
    nsCOMPtr<nsIPropertyBag2> record;
    EXPECT_EQ(NS_OK,
              aList->QueryElementAt(aIndex, NS_GET_IID(nsIPropertyBag2), getter_AddRefs(record)));
    return record;
  }

  // The copy is made with an explicit length, so a null character inside the text would be kept
  // and show up in the comparison.
  static std::u16string Text(nsIPropertyBag2* aRecord, const char16_t* aKey) {
    nsString text;
    EXPECT_EQ(NS_OK, aRecord->GetPropertyAsAString(nsDependentString(aKey), text));
    return std::u16string(text.get(), text.Length());
  }

  // A reference, not a second owner: it adds no count and follows whatever mObject holds.
  nsCOMPtr<nsIAMFObject2>& mPacket = mObject;
};

// The cases run on one packet and build on each other, so their order matters. After 3 is
// accepted, the refused 1 and 2 must leave 3 in place; after 0 is accepted, the refused 4 must
// leave 0. The initial version 2 is itself not one that can be set.
TEST_F(AMFObject2Test, VersionIsTwoUntilAValidOneIsSet) {
  uint16_t version = 0;
  ASSERT_EQ(NS_OK, mPacket->GetVersion(&version));
  EXPECT_EQ(2, version);
  const struct {
    uint16_t set;
    nsresult expected;
    uint16_t after;
  } cases[] = {{3, NS_OK, 3},
               {1, NS_ERROR_FAILURE, 3},
               {2, NS_ERROR_FAILURE, 3},
               {0, NS_OK, 0},
               {4, NS_ERROR_FAILURE, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, mPacket->SetVersion(c.set)) << c.set;
    ASSERT_EQ(NS_OK, mPacket->GetVersion(&version));
    EXPECT_EQ(c.after, version) << c.set;
  }
}

TEST_F(AMFObject2Test, RecordsAreAppendedToTheOwnLists) {
  nsCOMPtr<nsIArray> headers, bodies, bodiesAgain;
  ASSERT_EQ(NS_OK, mPacket->GetHeaders(getter_AddRefs(headers)));
  ASSERT_EQ(NS_OK, mPacket->GetBodies(getter_AddRefs(bodies)));
  // The odd starting value makes sure the 0 below was written by GetLength.
  uint32_t length = 7;
  ASSERT_EQ(NS_OK, headers->GetLength(&length));
  EXPECT_EQ(0u, length);
  ASSERT_EQ(NS_OK, bodies->GetLength(&length));
  EXPECT_EQ(0u, length);

  // One variant goes into every accepted record, which lets the identity check further down work
  // on a known pointer.
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance("@mozilla.org/variant;1");
  ASSERT_TRUE(value);
  ASSERT_EQ(NS_OK, value->SetAsInt32(5));
  ASSERT_EQ(NS_OK, mPacket->AddHeader(u"N"_ns, true, value));
  ASSERT_EQ(NS_OK, mPacket->AddBody(u"T1"_ns, u"R1"_ns, value));
  // A record the bag refuses is not appended.
  EXPECT_TRUE(NS_FAILED(mPacket->AddBody(u"T0"_ns, u"R0"_ns, nullptr)));
  // Adding another body after the refused one shows that the refusal leaves no gap: the length is
  // 2 and T2 sits at index 1.
  ASSERT_EQ(NS_OK, mPacket->AddBody(u"T2"_ns, u"R2"_ns, value));

  ASSERT_EQ(NS_OK, mPacket->GetBodies(getter_AddRefs(bodiesAgain)));
  // The packet returns the same list object each time, and the pointer fetched while it was empty
  // sees the records added since.
  EXPECT_EQ(bodies, bodiesAgain);
  ASSERT_EQ(NS_OK, bodies->GetLength(&length));
  EXPECT_EQ(2u, length);
  auto first = Record(bodies, 0);
  EXPECT_EQ(u"T1", Text(first, u"target"));
  EXPECT_EQ(u"R1", Text(first, u"response"));
  EXPECT_EQ(u"T2", Text(Record(bodies, 1), u"target"));
  nsCOMPtr<nsIVariant> stored;
  ASSERT_EQ(NS_OK, first->Get(u"value"_ns, getter_AddRefs(stored)));
  // The pointers are compared, so the record must hold the very variant that was passed in and not
  // a copy with an equal value.
  EXPECT_EQ(static_cast<nsIVariant*>(value), stored.get());

  ASSERT_EQ(NS_OK, headers->GetLength(&length));
  // This is an ASSERT because the lines after it use element 0.
  ASSERT_EQ(1u, length);
  auto header = Record(headers, 0);
  EXPECT_EQ(u"N", Text(header, u"key"));
  bool required = false;
  ASSERT_EQ(NS_OK, header->GetPropertyAsBool(u"required"_ns, &required));
  EXPECT_TRUE(required);
}

}  // namespace
