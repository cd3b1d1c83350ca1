// The serializers on their own: a stand-in service writes every nested
// object as the text "nested" and a stand-in provider makes objects from
// the texts it knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AMFTestSupport.h"
#include "AnyText.h"
#include "mozilla/RefPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFArray.h"
#include "nsIArray.h"
#include "nsIDataType.h"
#include "nsIMutableArray.h"
#include "nsISupportsPrimitives.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritableVariant.h"
#include "nsString.h"
#include "serializers/nsAMFSerializers.h"
#include "vemto/LogCapture.h"

namespace {

// Writing the same text for whatever it is given makes delegation visible: "nested" in a result
// marks a place where a serializer passed a value on instead of converting it itself.
class NestingService final : public nsIAMFService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Call(nsIAMFObject*, nsIAMFServiceProvider*, nsIAMFObject**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD SerializeObject(nsIAMFServiceProvider*, const nsIID*, nsISupports*,
                             nsIAMFAny* aValue) override {
    // Lets a test check how many values were passed on, which the resulting text alone can't
    // prove.
    ++mCalls;
    return aValue->InitACString("nested"_ns);
  }
  int mCalls = 0;

 private:
  ~NestingService() = default;
};
NS_IMPL_ISUPPORTS(NestingService, nsIAMFService)

// Makes a boxed string from any text but "bad".
class BoxingProvider final : public nsIAMFServiceProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD ResolveTarget(const nsACString&, nsACString&, nsIID***, uint32_t*,
                           nsISupports**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD StringToObject(const nsACString& aText, nsISupports** aObject) override {
    // Returns before aObject is written, so the caller sees both a failure code and an untouched
    // result.
    if (aText.EqualsLiteral("bad")) return NS_ERROR_INVALID_ARG;
    nsCOMPtr<nsISupportsCString> box = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
    box->SetData(aText);
    // Hands the box's reference to the caller without another AddRef. The cast changes only the
    // pointer's type, which works because nsISupportsCString derives from nsISupports by single
    // inheritance.
    box.forget(reinterpret_cast<nsISupportsCString**>(aObject));
    return NS_OK;
  }
  NS_IMETHOD ObjectToString(nsISupports*, const nsIID*, nsACString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

 private:
  ~BoxingProvider() = default;
};
NS_IMPL_ISUPPORTS(BoxingProvider, nsIAMFServiceProvider)

nsCOMPtr<nsIWritableVariant> NewVariant() { return do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID); }
nsCOMPtr<nsIAMFAny> NewAny() { return do_CreateInstance(NS_AMFANY_CONTRACTID); }

class AMFSerializersTest : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    mService = new NestingService();
    mProvider = new BoxingProvider();
  }
  void TearDown() override {
    // The references go before the base class tears down, so both objects are destroyed while what
    // it set up still exists.
    mService = nullptr;
    mProvider = nullptr;
    ComponentModelTest::TearDown();
  }
  // "<status> <value>" of one Serialize.
  std::string Serialize(nsIAMFServiceSerializer* aSerializer, const nsIID& aIID,
                        nsISupports* aObject) {
    // A fresh value for each call means that "failed null" shows a serializer that gave up without
    // storing anything; a reused one would show the previous result.
    nsCOMPtr<nsIAMFAny> value = NewAny();
    nsresult rv = aSerializer->Serialize(mService, mProvider, aIID, aObject, value);
    // Only success or failure is kept, so these tests don't pin the exact error code.
    return (NS_SUCCEEDED(rv) ? "ok " : "failed ") + AnyText(value);
  }

  RefPtr<NestingService> mService;
  RefPtr<BoxingProvider> mProvider;
};

// One row per data type. The setter is a plain function pointer, so the lambdas in the table can't
// capture anything and must build their data themselves.
struct VariantCase {
  const char* name;
  void (*set)(nsIWritableVariant*);
  std::string expected;
};

// The status in front of the value matters: an empty variant and a void one both leave null, but
// only the first succeeds. Arrays depend on their element type, as octets become one byte block
// while int32 and text elements become a counted list with "#3" or "#2". An array with no elements
// gives the same "{}" as the special empty array. The float is 0.5 because binary stores it
// exactly, so widening to double can't change its text.
const VariantCase kVariantCases[] = {
    {"char A is its code", [](nsIWritableVariant* v) { v->SetAsChar('A'); }, "ok i65"},
    {"wchar is its code unit", [](nsIWritableVariant* v) { v->SetAsWChar(u'\u00e9'); }, "ok i233"},
    {"ID as braced text",
     [](nsIWritableVariant* v) { v->SetAsID(NS_GET_IID(nsIAMFServiceSerializer)); },
     "ok \"{9c900ca5-6f6f-4f2c-a8c6-1e70909bce61}\""},
    {"empty stays empty", [](nsIWritableVariant* v) { v->SetAsEmpty(); }, "ok null"},
    {"void fails", [](nsIWritableVariant* v) { v->SetAsVoid(); }, "failed null"},
    {"empty array", [](nsIWritableVariant* v) { v->SetAsEmptyArray(); }, "ok {}"},
    {"float widened", [](nsIWritableVariant* v) { v->SetAsFloat(0.5f); }, "ok d0.5"},
    {"utf-8 text", [](nsIWritableVariant* v) { v->SetAsAUTF8String("\xc3\xa9"_ns); },
     "ok \"\xc3\xa9\""},
    {"octets adopted as bytes",
     [](nsIWritableVariant* v) {
       // This array is gone when the lambda returns, before the variant is serialized, so the case
       // relies on SetAsArray taking a copy.
       uint8_t bytes[] = {1, 2, 3};
       v->SetAsArray(nsIDataType::VTYPE_UINT8, nullptr, 3, bytes);
     },
     "ok u8[01,02,03]"},
    {"int32 elements",
     [](nsIWritableVariant* v) {
       int32_t numbers[] = {1, 2, 3};
       v->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, 3, numbers);
     },
     "ok {0:i1,1:i2,2:i3}#3"},
    {"text elements",
     [](nsIWritableVariant* v) {
       const char* texts[] = {"a", "b"};
       v->SetAsArray(nsIDataType::VTYPE_CHAR_STR, nullptr, 2, texts);
     },
     "ok {0:\"a\",1:\"b\"}#2"},
    {"no elements",
     [](nsIWritableVariant* v) { v->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, 0, nullptr); },
     "ok {}"},
    {"an object through the service",
     [](nsIWritableVariant* v) {
       // The local reference ends with the lambda, so the outer variant has to keep the inner one
       // alive. What the inner one holds doesn't matter, because the service writes "nested" for
       // any object.
       nsCOMPtr<nsIWritableVariant> inner = NewVariant();
       v->SetAsInterface(NS_GET_IID(nsIVariant), inner);
     },
     "ok \"nested\""},
};

TEST_F(AMFSerializersTest, VariantsByDataType) {
  RefPtr<nsAMFVariantSerializer> serializer = new nsAMFVariantSerializer();
  for (const VariantCase& c : kVariantCases) {
    nsCOMPtr<nsIWritableVariant> variant = NewVariant();
    c.set(variant);
    EXPECT_EQ(c.expected, Serialize(serializer, NS_GET_IID(nsIVariant), variant)) << c.name;
  }
  // The interface ID promises a variant but the object is a boxed string. The serializer has to
  // find that out by querying the object and must leave the value unset.
  nsCOMPtr<nsISupportsCString> other = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
  EXPECT_EQ("failed null", Serialize(serializer, NS_GET_IID(nsIVariant), other));
}

// An int32 box stays an integer while a float box becomes a double, the same split as for
// variants.
TEST_F(AMFSerializersTest, BoxedPrimitives) {
  RefPtr<nsAMFPrimitivesSerializer> serializer = new nsAMFPrimitivesSerializer();
  nsCOMPtr<nsISupportsPRInt32> number = do_CreateInstance(NS_SUPPORTS_PRINT32_CONTRACTID);
  number->SetData(7);
  EXPECT_EQ("ok i7", Serialize(serializer, NS_GET_IID(nsISupportsPrimitive), number));
  nsCOMPtr<nsISupportsFloat> half = do_CreateInstance(NS_SUPPORTS_FLOAT_CONTRACTID);
  half->SetData(0.5f);
  EXPECT_EQ("ok d0.5", Serialize(serializer, NS_GET_IID(nsISupportsPrimitive), half));
  // A variant is no box, although it can hold the same kinds of data; it has to be refused.
  nsCOMPtr<nsIWritableVariant> notABox = NewVariant();
  EXPECT_EQ("failed null", Serialize(serializer, NS_GET_IID(nsISupportsPrimitive), notABox));
}

TEST_F(AMFSerializersTest, PropertyBagAsNamedEntries) {
  RefPtr<nsAMFPropertyBagSerializer> serializer = new nsAMFPropertyBagSerializer();
  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  // The name "12" looks like an index. It must still become a named entry, which shows in the
  // expected text as the lack of a "#" count.
  for (const char16_t* name : {u"a", u"b", u"12"}) {
    bag->SetProperty(nsDependentString(name), NewVariant());
  }
  EXPECT_EQ("ok {12:\"nested\",a:\"nested\",b:\"nested\"}",
            Serialize(serializer, NS_GET_IID(nsIPropertyBag), bag));
  // One call for each of the three properties: no value is skipped, converted directly or written
  // twice.
  EXPECT_EQ(3, mService->mCalls);
}

TEST_F(AMFSerializersTest, CollectionsInOrder) {
  RefPtr<nsAMFCollectionSerializer> serializer = new nsAMFCollectionSerializer();
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_VEMTO_ARRAY_CONTRACTID);
  for (int i = 0; i < 3; ++i) array->AppendElement(NewVariant(), false);
  EXPECT_EQ("ok {0:\"nested\",1:\"nested\",2:\"nested\"}#3",
            Serialize(serializer, NS_GET_IID(nsIArray), array));
  // The object is not an array although the interface ID says so, and that has to end in a failure
  // rather than an empty list.
  nsCOMPtr<nsIWritableVariant> neither = NewVariant();
  EXPECT_EQ("failed null", Serialize(serializer, NS_GET_IID(nsIArray), neither));
}

// The list holds "one", "bad", "two", the number 1 and null, at indexes 0 to 4. Only "one" and
// "two" become objects, so the length is 2. "bad", refused by the provider, and the number, which
// is no text, account for the two messages about ISupports; the null accounts for the one that
// names index 4. Parse still reports success.
TEST_F(AMFSerializersTest, ParseLeavesOutBadElementsAndLogsThem) {
  RefPtr<nsAMFCollectionSerializer> serializer = new nsAMFCollectionSerializer();
  nsCOMPtr<nsIAMFArray> list = do_CreateInstance(NS_AMFARRAY_CONTRACTID);
  for (const char* text : {"one", "bad", "two"}) {
    nsCOMPtr<nsIAMFAny> element = NewAny();
    element->InitACString(nsDependentCString(text));
    list->AppendElement(element);
  }
  nsCOMPtr<nsIAMFAny> number = NewAny();
  number->InitDouble(1);
  list->AppendElement(number);
  list->AppendElement(nullptr);
  nsCOMPtr<nsIAMFAny> value = NewAny();
  value->InitInterface(list);

  // Has to exist before Parse runs, or its messages are missed. It stays open to the end of the
  // test, so the counts add up over all three Parse calls.
  vemto::testing::LogCapture capture;
  nsCOMPtr<nsISupports> result;
  ASSERT_EQ(NS_OK, serializer->Parse(mService, mProvider, value, NS_GET_IID(nsIArray),
                                     getter_AddRefs(result)));
  nsCOMPtr<nsIArray> array = do_QueryInterface(result);
  ASSERT_TRUE(array);
  uint32_t length = 0;
  array->GetLength(&length);
  EXPECT_EQ(2u, length);
  EXPECT_EQ(2u, capture.Count("system", "Unable to get ISupports object from AMF element"));
  EXPECT_EQ(1u, capture.Count("system", "Unable to get element at index 4"));

  // Another interface: an empty array, the value unread.
  ASSERT_EQ(NS_OK, serializer->Parse(mService, mProvider, nullptr, NS_GET_IID(nsIVariant),
                                     getter_AddRefs(result)));
  array = do_QueryInterface(result);
  array->GetLength(&length);
  EXPECT_EQ(0u, length);

  // A value that holds no list.
  EXPECT_NE(NS_OK, serializer->Parse(mService, mProvider, number, NS_GET_IID(nsIArray),
                                     getter_AddRefs(result)));
  // The result held the empty array from the call before. getter_AddRefs releases and clears it
  // first, so null here means that the failing Parse stored nothing.
  EXPECT_FALSE(result);
  EXPECT_EQ(1u, capture.Count("system", "Unable to get Array for nsAMFAny object."));
}

// All three refuse with the same code and leave the result null, even when asked for nsIArray, the
// interface that the collection serializer does accept.
TEST_F(AMFSerializersTest, OnlyTheCollectionSerializerParses) {
  nsCOMPtr<nsIAMFServiceSerializer> refusing[] = {new nsAMFVariantSerializer(),
                                                  new nsAMFPrimitivesSerializer(),
                                                  new nsAMFPropertyBagSerializer()};
  for (auto& serializer : refusing) {
    nsCOMPtr<nsISupports> result;
    EXPECT_EQ(NS_ERROR_FAILURE, serializer->Parse(mService, mProvider, NewAny(),
                                                  NS_GET_IID(nsIArray), getter_AddRefs(result)));
    EXPECT_FALSE(result);
  }
}

}  // namespace
