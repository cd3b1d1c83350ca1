// The first-generation packet object: its lists and the records it adds.
#include <string>

#include "AMFTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFObject.h"
#include "nsString.h"

namespace {

class AMFObjectTest : public OneObjectTest<nsIAMFObject> {
 protected:
  AMFObjectTest() : OneObjectTest(NS_AMFOBJECT_CONTRACTID) {}

  // Wraps 8-bit text in the value object that the packet's methods take.
  static nsCOMPtr<nsIAMFAny> Text(const char* text) {
    nsCOMPtr<nsIAMFAny> value = do_CreateInstance(NS_AMFANY_CONTRACTID);
    value->InitACString(nsDependentCString(text));
    return value;
  }

  // The record of list element aIndex.
  static nsCOMPtr<nsIAMFArray> Record(nsIAMFArray* list, int32_t index) {
    // List elements are value objects that wrap the record, so two steps are needed: query the
    // element for nsIAMFAny, then take the interface it holds. If either step finds nothing the
    // result is null, since do_QueryInterface passes null through, and the tests assert on that.
    nsCOMPtr<nsISupports> element;
    list->GetElementAt(index, getter_AddRefs(element));
    nsCOMPtr<nsIAMFAny> wrapper = do_QueryInterface(element);
    nsCOMPtr<nsISupports> record;
    if (wrapper) wrapper->GetInterface(getter_AddRefs(record));
    return do_QueryInterface(record);
  }

  static std::string TextAt(nsIAMFArray* record, const char* key) {
    nsCOMPtr<nsISupports> entry;
    record->GetElement(nsDependentCString(key), getter_AddRefs(entry));
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(entry);
    // The placeholder tells an entry that is absent, or is not an nsIAMFAny, from one that holds
    // empty text.
    nsCString text("(none)");
    if (value) value->GetACString(text);
    return text.get();
  }

  nsCOMPtr<nsIAMFObject>& mPacket = mObject;
};

// A body is added first, and its record then serves as the request that a response is built from.
// The refused requests come last, so the final length can show that they added nothing.
TEST_F(AMFObjectTest, BodiesAndResponses) {
  nsCOMPtr<nsIAMFAny> value = Text("v");
  ASSERT_EQ(NS_OK, mPacket->AddBody("T"_ns, "/1"_ns, value));
  nsCOMPtr<nsIAMFArray> bodies, again;
  mPacket->GetBodies(getter_AddRefs(bodies));
  mPacket->GetBodies(getter_AddRefs(again));
  EXPECT_EQ(bodies, again);
  nsCOMPtr<nsIAMFArray> record = Record(bodies, 0);
  ASSERT_TRUE(record);
  uint32_t count = 0, length = 9;
  record->GetCount(&count);
  record->GetLength(&length);
  // Named entries count towards GetCount but not GetLength, so a record with target, response and
  // value gives 3 and 0.
  EXPECT_EQ(3u, count);
  EXPECT_EQ(0u, length);
  EXPECT_EQ("T", TextAt(record, "target"));
  EXPECT_EQ("/1", TextAt(record, "response"));
  nsCOMPtr<nsISupports> stored;
  record->GetElement("value"_ns, getter_AddRefs(stored));
  // XPCOM promises one stable pointer per object only for nsISupports, so the value is queried for
  // it before the comparison.
  EXPECT_EQ(nsCOMPtr<nsISupports>(do_QueryInterface(value)), stored);

  // The answer's target is the request's response followed by the given suffix: "/1" and
  // "/onResult" give "/1/onResult". Its own response is the four-letter text "null", not an empty
  // or absent entry.
  ASSERT_EQ(NS_OK, mPacket->AddResponseBody("/onResult"_ns, record, Text("r")));
  nsCOMPtr<nsIAMFArray> answer = Record(bodies, 1);
  ASSERT_TRUE(answer);
  EXPECT_EQ("/1/onResult", TextAt(answer, "target"));
  EXPECT_EQ("null", TextAt(answer, "response"));

  // A request record without a text "response" adds nothing.
  nsCOMPtr<nsIAMFArray> empty = do_CreateInstance(NS_AMFARRAY_CONTRACTID);
  EXPECT_EQ(NS_ERROR_FAILURE, mPacket->AddResponseBody("/onResult"_ns, empty, Text("r")));
  nsCOMPtr<nsIAMFArray> notText = do_CreateInstance(NS_AMFARRAY_CONTRACTID);
  // Now the entry exists but holds an array, so it must be refused with the same code as the
  // absent one.
  empty->SetElement("response"_ns, notText);
  EXPECT_EQ(NS_ERROR_FAILURE, mPacket->AddResponseBody("/onResult"_ns, empty, Text("r")));
  bodies->GetLength(&length);
  EXPECT_EQ(2u, length);
}

TEST_F(AMFObjectTest, HeadersAndVersion) {
  // The header is added as not required, and the flag below starts as true, so the false that is
  // read must come from the record.
  ASSERT_EQ(NS_OK, mPacket->AddHeader("h"_ns, false, Text("v")));
  nsCOMPtr<nsIAMFArray> headers;
  mPacket->GetHeaders(getter_AddRefs(headers));
  nsCOMPtr<nsIAMFArray> record = Record(headers, 0);
  ASSERT_TRUE(record);
  EXPECT_EQ("h", TextAt(record, "key"));
  nsCOMPtr<nsISupports> entry;
  record->GetElement("required"_ns, getter_AddRefs(entry));
  nsCOMPtr<nsIAMFAny> required = do_QueryInterface(entry);
  ASSERT_TRUE(required);
  bool flag = true;
  EXPECT_EQ(NS_OK, required->GetBool(&flag));
  EXPECT_FALSE(flag);
  uint16_t type = 0;
  required->GetType(&type);
  // Checking the type as well as the value shows that the entry is stored as a boolean, not as
  // some other kind that reads as false.
  EXPECT_EQ(nsIAMFAny::TYPE_BOOL, type);

  uint16_t version = 9;
  mPacket->GetVersion(&version);
  EXPECT_EQ(0, version);
  // This packet starts at version 0 and accepts 7, whereas the second-generation packet starts at
  // 2 and refuses 4.
  ASSERT_EQ(NS_OK, mPacket->SetVersion(7));
  mPacket->GetVersion(&version);
  EXPECT_EQ(7, version);
}

}  // namespace
