// Collections to variant arrays and back, each element through the
// dispatcher and its own serializer.
#include <vector>

#include "SerializersFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIArray.h"
#include "nsICollection.h"
#include "nsIDataType.h"
#include "nsIMutableArray.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsArray.h"
#include "nsISupportsPrimitives.h"
#include "nsString.h"
#include "vemto/VariantUtils.h"

namespace {

// Enumerates fixed elements, null ones included.
class FixedEnumerator final : public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  explicit FixedEnumerator(std::vector<nsCOMPtr<nsISupports>> aItems) : mItems(std::move(aItems)) {}
  NS_IMETHOD HasMoreElements(bool* aMore) override {
    *aMore = mNext < mItems.size();
    return NS_OK;
  }
  NS_IMETHOD GetNext(nsISupports** aItem) override {
    // The end is told by a failure code alone, since a null element is a valid answer here and
    // comes back as NS_OK with a null item.
    if (mNext >= mItems.size()) return NS_ERROR_FAILURE;
    nsCOMPtr<nsISupports> item = mItems[mNext++];
    // forget passes the reference to the caller without another AddRef. For a null element it
    // writes null, so the caller's pointer is set either way.
    item.forget(aItem);
    return NS_OK;
  }

 private:
  // Private, so that the object goes away through Release and cannot be put on the stack or
  // deleted directly.
  ~FixedEnumerator() = default;
  std::vector<nsCOMPtr<nsISupports>> mItems;
  // Index of the element that GetNext gives next. It runs from 0 to mItems.size() and stays there
  // once the enumeration has ended.
  size_t mNext = 0;
};
NS_IMPL_ISUPPORTS(FixedEnumerator, nsISimpleEnumerator)

// An array that changed after its length was read: it reports more
// elements than its enumeration gives.
class ShrinkingArray final : public nsIArray {
 public:
  NS_DECL_ISUPPORTS
  ShrinkingArray(uint32_t aLength, std::vector<nsCOMPtr<nsISupports>> aItems)
      : mLength(aLength), mItems(std::move(aItems)) {}
  NS_IMETHOD GetLength(uint32_t* aLength) override {
    *aLength = mLength;
    return NS_OK;
  }
  NS_IMETHOD QueryElementAt(uint32_t, const nsIID&, void**) override {
    // Access by index is refused here and in IndexOf, so a serializer gets the elements of this
    // array through Enumerate or not at all.
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD IndexOf(uint32_t, nsISupports*, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Enumerate(nsISimpleEnumerator** aResult) override {
    // Each call copies mItems into a new enumerator, so one enumeration does not use up the
    // elements of the next.
    nsCOMPtr<nsISimpleEnumerator> items = new FixedEnumerator(mItems);
    items.forget(aResult);
    return NS_OK;
  }

 private:
  ~ShrinkingArray() = default;
  // Independent of mItems.size(): the tests choose a larger value to play the array that shrank.
  uint32_t mLength;
  std::vector<nsCOMPtr<nsISupports>> mItems;
};
NS_IMPL_ISUPPORTS(ShrinkingArray, nsIArray)

nsCOMPtr<nsISupports> Text16(const char16_t* aText) {
  nsCOMPtr<nsISupportsString> box = do_CreateInstance(NS_SUPPORTS_STRING_CONTRACTID);
  box->SetData(nsDependentString(aText));
  // The new nsCOMPtr takes its own reference before box drops its own at the end of the function,
  // so the box outlives this call.
  return nsCOMPtr<nsISupports>(box.get());
}

class CollectionSerializerTest : public SerializersTest {
 protected:
  // The elements of an array variant, as JSON.
  static std::string Json(nsIVariant* aValue) { return ToJson(aValue); }
};

TEST_F(CollectionSerializerTest, CollectionsBecomeArraysOfVariants) {
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_VEMTO_ARRAY_CONTRACTID);
  nsCOMPtr<nsIWritableVariant> out = NewVariant();
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
  // With no elements yet, the result is expected to carry the variant's separate empty array type
  // instead of an array of count 0.
  ASSERT_EQ(NS_OK, mDispatcher->SerializeObject(provider, &NS_GET_IID(nsIArray), array, out));
  uint16_t type = 0;
  out->GetDataType(&type);
  EXPECT_EQ(nsIDataType::VTYPE_EMPTY_ARRAY, type);

  for (const char16_t* text : {u"a", u"b", u"c"}) array->AppendElement(Text16(text), false);
  // Writes into the same variant again, so the three elements have to replace the empty array that
  // the first call left there.
  ASSERT_EQ(NS_OK, mDispatcher->SerializeObject(provider, &NS_GET_IID(nsIArray), array, out));
  nsVariantArrayHolder elements;
  ASSERT_EQ(NS_OK,
            out->GetAsArray(&elements.mType, &elements.mIID, &elements.mCount, &elements.mData));
  // The elements have to be nsIVariant pointers. The JSON check further down then looks at their
  // values and order.
  EXPECT_EQ(nsIDataType::VTYPE_INTERFACE, elements.mType);
  EXPECT_TRUE(elements.mIID.Equals(NS_GET_IID(nsIVariant)));
  EXPECT_EQ(R"(["a","b","c"])", Json(out));

  // An older collection under the newer interface takes its own path.
  nsCOMPtr<nsISupportsArray> older = do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID);
  older->AppendElement(Text16(u"x"));
  // Calls the serializer itself, with nsIArray as the interface although the object is an
  // nsISupportsArray, so that it has to find out which kind of collection it was given.
  ASSERT_EQ(NS_OK, SerializerFor("nsIArray")
                       ->Serialize(mDispatcher, provider, NS_GET_IID(nsIArray), older, out));
  EXPECT_EQ(R"(["x"])", Json(out));

  // A variant is no collection, and here it is both the object and the output. Its type staying
  // VTYPE_EMPTY shows that the refusal came before anything was written.
  nsCOMPtr<nsIWritableVariant> untouched = NewVariant();
  EXPECT_EQ(NS_ERROR_FAILURE,
            SerializerFor("nsIArray")
                ->Serialize(mDispatcher, provider, NS_GET_IID(nsIArray), untouched, untouched));
  untouched->GetDataType(&type);
  EXPECT_EQ(nsIDataType::VTYPE_EMPTY, type);
}

// A collection that ends before its length hands on only what it gave, and
// a null element travels as an empty value.
TEST_F(CollectionSerializerTest, AnEnumerationThatEndsEarlyLeavesNoNullSlots) {
  // Says 4 but gives 2, the text and a null. An array sized by the length would have two slots
  // that nothing filled, so the count is expected to be 2.
  RefPtr<ShrinkingArray> array = new ShrinkingArray(4, {Text16(u"a"), nullptr});
  nsCOMPtr<nsIWritableVariant> out = NewVariant();
  ASSERT_EQ(NS_OK, SerializerFor("nsIArray")
                       ->Serialize(mDispatcher, Provider(), NS_GET_IID(nsIArray), array, out));
  nsVariantArrayHolder elements;
  ASSERT_EQ(NS_OK,
            out->GetAsArray(&elements.mType, &elements.mIID, &elements.mCount, &elements.mData));
  ASSERT_EQ(2u, elements.mCount);
  // The null element needs a variant of its own too: slot 1 holds a pointer to an empty variant,
  // not a null pointer, and that variant prints as null in the JSON.
  for (uint32_t i = 0; i < elements.mCount; ++i) EXPECT_TRUE(elements.Elements<nsIVariant*>()[i]);
  EXPECT_EQ(R"(["a",null])", Json(out));

  // The length says 2 but nothing is enumerated. The empty array type is expected all the same, so
  // the choice has to follow what was gathered and not the length.
  RefPtr<ShrinkingArray> gone = new ShrinkingArray(2, {});
  ASSERT_EQ(NS_OK, SerializerFor("nsIArray")
                       ->Serialize(mDispatcher, Provider(), NS_GET_IID(nsIArray), gone, out));
  uint16_t type = 0;
  out->GetDataType(&type);
  EXPECT_EQ(nsIDataType::VTYPE_EMPTY_ARRAY, type);
}

// What Parse makes of each kind of array, as the interfaces its elements
// answer; "" for a refusal.
TEST_F(CollectionSerializerTest, ArraysBecomeCollections) {
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
  nsAutoCString key;
  // Fills key with the text that names the service in this provider. The parse helper below passes
  // the same provider, because the key is looked up there.
  ASSERT_EQ(NS_OK, provider->RegisterSupports(static_cast<nsITestSvc*>(mService.get()),
                                              NS_GET_IID(nsITestSvc), key));

  // Returns the parsed object, or null when the parse gave none, and leaves the result code in
  // aResult, so that a case can check both.
  auto parse = [&](nsIVariant* aValue, const nsIID& aIID, nsresult* aResult) {
    nsCOMPtr<nsISupports> parsed;
    *aResult = SerializerFor("nsIArray")
                   ->Parse(mDispatcher, provider, aValue, aIID, getter_AddRefs(parsed));
    return parsed;
  };
  nsresult rv = NS_OK;

  nsCOMPtr<nsIWritableVariant> value = NewVariant();
  value->SetAsEmptyArray();
  nsCOMPtr<nsIArray> empty = do_QueryInterface(parse(value, NS_GET_IID(nsIArray), &rv));
  ASSERT_TRUE(empty);
  // Starts at 9 so that a GetLength that wrote nothing would not pass for an empty array.
  uint32_t length = 9;
  empty->GetLength(&length);
  EXPECT_EQ(0u, length);

  value->SetAsInt32(3);
  EXPECT_FALSE(parse(value, NS_GET_IID(nsIArray), &rv));
  EXPECT_TRUE(NS_FAILED(rv));

  // Signed bytes come back in unsigned boxes with their bits kept: -1 is 0xFF and reads as 255,
  // while 5 stays 5.
  const int8_t bytes[] = {-1, 5};
  value->SetAsArray(nsIDataType::VTYPE_INT8, nullptr, 2, const_cast<int8_t*>(bytes));
  nsCOMPtr<nsIArray> numbers = do_QueryInterface(parse(value, NS_GET_IID(nsIArray), &rv));
  ASSERT_TRUE(numbers);
  for (uint32_t i = 0; i < 2; ++i) {
    nsCOMPtr<nsISupportsPRUint8> number;
    ASSERT_EQ(NS_OK,
              numbers->QueryElementAt(i, NS_GET_IID(nsISupportsPRUint8), getter_AddRefs(number)));
    uint8_t data = 0;
    number->GetData(&data);
    EXPECT_EQ(i == 0 ? 255 : 5, data);
  }

  // A text beginning with "@" names an object of the session; its order is
  // kept by the older collection too.
  const char* texts[] = {"abc", key.get()};
  value->SetAsArray(nsIDataType::VTYPE_CHAR_STR, nullptr, 2, texts);
  nsCOMPtr<nsISupportsArray> mixed =
      do_QueryInterface(parse(value, NS_GET_IID(nsISupportsArray), &rv));
  ASSERT_TRUE(mixed);
  nsCOMPtr<nsISupports> first, second;
  mixed->GetElementAt(0, getter_AddRefs(first));
  mixed->GetElementAt(1, getter_AddRefs(second));
  EXPECT_TRUE(nsCOMPtr<nsISupportsCString>(do_QueryInterface(first)));
  // In XPCOM only a QueryInterface to nsISupports gives the pointer that identifies an object. A
  // plain cast of the service could give a different address and make the comparison fail.
  nsCOMPtr<nsISupports> service = do_QueryInterface(static_cast<nsITestSvc*>(mService.get()));
  EXPECT_EQ(service, second);

  // The first text is fine and the second names nothing registered. One element that cannot be
  // resolved refuses the whole array, and no shorter collection comes back.
  const char* unknownKey[] = {"abc", "@00000000000000ff"};
  value->SetAsArray(nsIDataType::VTYPE_CHAR_STR, nullptr, 2, unknownKey);
  EXPECT_FALSE(parse(value, NS_GET_IID(nsIArray), &rv));
  EXPECT_TRUE(NS_FAILED(rv));

  // Interface elements that are variants are parsed by their own type.
  nsCOMPtr<nsIWritableVariant> i32 = NewVariant(), text = NewVariant(), flag = NewVariant();
  i32->SetAsInt32(7);
  text->SetAsString("words");
  flag->SetAsBool(true);
  nsIVariant* typed[] = {i32, text, flag};
  // A null interface pointer was enough for the number and text arrays. Here the IID says that the
  // elements are variants, so each is looked into and not taken as a plain object.
  value->SetAsArray(nsIDataType::VTYPE_INTERFACE, &NS_GET_IID(nsIVariant), 3, typed);
  nsCOMPtr<nsIArray> objects = do_QueryInterface(parse(value, NS_GET_IID(nsIMutableArray), &rv));
  ASSERT_TRUE(objects);
  // Matches typed by index. The string variant is expected as an nsISupportsString, unlike the
  // plain char texts above, which became nsISupportsCString boxes.
  const nsIID* expected[] = {&NS_GET_IID(nsISupportsPRInt32), &NS_GET_IID(nsISupportsString),
                             &NS_GET_IID(nsISupportsPRBool)};
  for (uint32_t i = 0; i < 3; ++i) {
    nsCOMPtr<nsISupports> element;
    EXPECT_EQ(NS_OK, objects->QueryElementAt(i, *expected[i], getter_AddRefs(element))) << i;
  }

  // Refusals: a null interface element, nested arrays, another interface.
  nsIVariant* withNull[] = {i32, nullptr};
  value->SetAsArray(nsIDataType::VTYPE_INTERFACE, &NS_GET_IID(nsIVariant), 2, withNull);
  EXPECT_FALSE(parse(value, NS_GET_IID(nsIArray), &rv));
  EXPECT_EQ(NS_ERROR_FAILURE, rv);
  nsCOMPtr<nsIVariant> nested = FromJson("[[1],[2]]");
  nsVariantArrayHolder outer;
  // Makes sure that the JSON did become an array, so that the refusal below comes from its
  // elements being arrays.
  ASSERT_EQ(NS_OK, outer.GetFrom(nested));
  EXPECT_FALSE(parse(nested, NS_GET_IID(nsIArray), &rv));
  EXPECT_TRUE(NS_FAILED(rv));
  EXPECT_FALSE(parse(value, NS_GET_IID(nsIPropertyBag), &rv));
  EXPECT_EQ(NS_ERROR_FAILURE, rv);
}

}  // namespace
