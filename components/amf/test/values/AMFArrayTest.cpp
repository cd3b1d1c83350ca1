// The first-generation keyed container: keys, the running length, and the
// named entries it hands out as pairs.
#include <string>
#include <vector>

#include "AMFTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFArrayPair.h"
#include "nsICollection.h"
#include "nsString.h"

namespace {

class AMFArrayTest : public ComponentModelTest {
 protected:
  nsCOMPtr<nsIAMFArray> NewArray() {
    nsCOMPtr<nsIAMFArray> array = do_CreateInstance(NS_AMFARRAY_CONTRACTID);
    EXPECT_TRUE(array);
    return array;
  }
  nsCOMPtr<nsIAMFAny> Number(int32_t n) {
    nsCOMPtr<nsIAMFAny> value = do_CreateInstance(NS_AMFANY_CONTRACTID);
    // An nsIAMFAny that holds an integer; the array tests look at keys, sizes and object identity,
    // not at the number.
    value->InitInt32(n);
    return value;
  }
};

// "count/length"
std::string Size(nsIAMFArray* array) {
  uint32_t count = 0, length = 0;
  array->GetCount(&count);
  array->GetLength(&length);
  return std::to_string(count) + "/" + std::to_string(length);
}

// The keys of the named entries, in the order handed out, or "error".
std::string NamedKeys(nsIAMFArray* array) {
  nsCOMPtr<nsICollection> pairs;
  // An array without named entries is no error: it gives an empty collection and thus "[]".
  if (NS_FAILED(array->GetElements(getter_AddRefs(pairs)))) return "error";
  uint32_t count = 0;
  pairs->Count(&count);
  std::string keys;
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsIAMFArrayPair> pair;
    pairs->QueryElementAt(i, NS_GET_IID(nsIAMFArrayPair), getter_AddRefs(pair));
    nsCString key;
    pair->GetKey(key);
    keys += (i ? "," : "") + std::string(key.get());
  }
  return "[" + keys + "]";
}

TEST_F(AMFArrayTest, KeysAndLength) {
  nsCOMPtr<nsIAMFArray> array = NewArray();
  EXPECT_EQ("[]", NamedKeys(array));
  // An append stores under the current length and then raises it, so the keys are "0", "1" and
  // "2".
  for (int i = 0; i < 3; ++i) ASSERT_EQ(NS_OK, array->AppendElement(Number(i)));
  EXPECT_EQ("3/3", Size(array));
  EXPECT_EQ("[]", NamedKeys(array));
  nsCOMPtr<nsISupports> element;
  EXPECT_EQ(NS_OK, array->GetElement("2"_ns, getter_AddRefs(element)));
  nsCOMPtr<nsISupports> sameElement;
  EXPECT_EQ(NS_OK, array->GetElementAt(2, getter_AddRefs(sameElement)));
  // The text key "2" and the index 2 reach the same object.
  EXPECT_EQ(element, sameElement);
  // A plain pointer, passed without getter_AddRefs, so that the test can see whether the failing
  // call changes it. element keeps the object alive meanwhile.
  nsISupports* untouched = element;
  EXPECT_EQ(NS_ERROR_FAILURE, array->GetElement("3"_ns, &untouched));
  EXPECT_EQ(element.get(), untouched);

  ASSERT_EQ(NS_OK, array->SetLength(5));
  ASSERT_EQ(NS_OK, array->AppendElement(nullptr));
  // SetLength(5) added no entries, so the append went to index 5: four entries, length 6, and
  // nothing at 3 and 4.
  EXPECT_EQ("4/6", Size(array));
  EXPECT_EQ(NS_OK, array->GetElement("5"_ns, getter_AddRefs(element)));
  EXPECT_EQ(nullptr, element.get());  // a stored null is handed out as null

  ASSERT_EQ(NS_OK, array->Clear());
  EXPECT_EQ("0/0", Size(array));
  ASSERT_EQ(NS_OK, array->SetElement("0"_ns, Number(1)));
  ASSERT_EQ(NS_OK, array->AppendElement(Number(2)));
  // SetElement does not move the length, so it was still 0 and the append replaced the entry under
  // "0" instead of adding a second one.
  EXPECT_EQ("1/1", Size(array));
}

TEST_F(AMFArrayTest, OnlyDenseEntriesStayOutOfTheNamedOnes) {
  struct Case {
    std::vector<const char*> keys;
    uint32_t length;
    std::string named;
  };
  // An entry is dense when its key is the plain decimal form of an index below the length. With
  // length 8, "7" is dense and "8" is named; "007" is not the plain form of 7. Named keys are
  // expected in sorted order, not in the order they were set: "-1" then "" gives "[,-1]".
  const Case cases[] = {
      {{"name"}, 0, "[name]"},
      {{"0", "name"}, 1, "[name]"},
      {{"007", "7"}, 0, "[007,7]"},
      {{"7"}, 8, "[]"},
      {{"7", "8"}, 8, "[8]"},
      {{"-1", ""}, 0, "[,-1]"},
      {{"0", "1", "4294967295"}, 2, "[4294967295]"},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIAMFArray> array = NewArray();
    for (const char* key : c.keys) array->SetElement(nsDependentCString(key), Number(1));
    // The length comes after the keys. Lowering or raising it does not drop entries, so those at
    // or above it turn up as named ones.
    array->SetLength(c.length);
    EXPECT_EQ(c.named, NamedKeys(array)) << c.keys.size() << " keys, length " << c.length;
  }
}

TEST_F(AMFArrayTest, APairIsSetOnce) {
  nsCOMPtr<nsIAMFArrayPair> pair = do_CreateInstance(NS_AMFARRAYPAIR_CONTRACTID);
  ASSERT_TRUE(pair);
  // An Init with a null value succeeds but does not use the pair up, so the next one still takes
  // effect.
  ASSERT_EQ(NS_OK, pair->Init("k"_ns, nullptr));
  nsCOMPtr<nsIAMFAny> first = Number(1);
  ASSERT_EQ(NS_OK, pair->Init("a"_ns, first));
  // Refused, because the pair now holds a value; the key and value read below are still those of
  // the second Init.
  EXPECT_EQ(NS_ERROR_FAILURE, pair->Init("b"_ns, Number(2)));
  nsCString key;
  nsCOMPtr<nsISupports> value;
  pair->GetKey(key);
  pair->GetValue(getter_AddRefs(value));
  EXPECT_EQ("a"_ns, key);
  // XPCOM compares identity through nsISupports, so both sides are brought to that interface
  // first.
  EXPECT_EQ(nsCOMPtr<nsISupports>(do_QueryInterface(first)), value);
}

}  // namespace
