/*
 * Exercises the hash property bag through its plain, typed and writable interfaces. Tests get a
 * fresh bag from one helper and check its order through another, which walks the enumerator and
 * joins the names, so that an expected order is one short string. Together they cover reads of
 * absent names, conversion between the stored and the requested type, order across replacement and
 * deletion, lookup while the bag grows and shrinks, and use from several threads.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DataTestSupport.h"
#include "nsHashPropertyBag.h"
#include "nsIArray.h"
#include "nsIProperty.h"
#include "nsISimpleEnumerator.h"
#include "nsVariant.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
// creation the null pointer therefore reaches the caller.
nsCOMPtr<nsIWritablePropertyBag2> NewBag(
    const char* aContract = NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIWritablePropertyBag2> bag = do_CreateInstance(aContract, &rv);
  EXPECT_EQ(NS_OK, rv) << aContract;
  return bag;
}

// The names the bag enumerates, in order, as "a,b,c".
std::string Names(nsIPropertyBag* aBag) {
  nsCOMPtr<nsISimpleEnumerator> e;
  EXPECT_EQ(NS_OK, aBag->GetEnumerator(getter_AddRefs(e)));
  std::string names;
  bool more = false;
  // A failing HasMoreElements ends the walk just as the last item does.
  while (NS_SUCCEEDED(e->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    EXPECT_EQ(NS_OK, e->GetNext(getter_AddRefs(item)));
    nsCOMPtr<nsIProperty> property = do_QueryInterface(item);
    EXPECT_TRUE(property);
    nsAutoString name;
    property->GetName(name);
    nsCOMPtr<nsIVariant> value;
    EXPECT_EQ(NS_OK, property->GetValue(getter_AddRefs(value)));
    EXPECT_TRUE(value);
    // The comma goes in front of a name unless it is the first, so an empty bag gives an empty
    // string.
    if (!names.empty()) names += ",";
    names += Utf8(name).get();
  }
  return names;
}

TEST_F(DataObjectsTest, BagIsRegisteredUnderBothContractsWithAllFourInterfaces) {
  for (const char* contract :
       {NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, NS_HASH_PROPERTY_BAG_CONTRACTID}) {
    nsCOMPtr<nsIWritablePropertyBag2> bag = NewBag(contract);
    ASSERT_TRUE(bag);
    nsCOMPtr<nsIPropertyBag> plain = do_QueryInterface(bag);
    nsCOMPtr<nsIPropertyBag2> typed = do_QueryInterface(bag);
    nsCOMPtr<nsIWritablePropertyBag> writable = do_QueryInterface(bag);
    EXPECT_TRUE(plain && typed && writable);
    EXPECT_TRUE(SameCOMIdentity(plain, writable));
  }
}

TEST_F(DataObjectsTest, MissingNamesFailEveryRead) {
  nsCOMPtr<nsIWritablePropertyBag2> bag = NewBag();
  // One stored property means the lookups run against a bag that is not empty; the check of the
  // names at the end shows that the failed calls changed nothing.
  bag->SetPropertyAsInt32(u"present"_ns, 1);
  const nsString missing(u"missing"_ns);
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  double d;
  bool b;
  nsAutoString s;
  nsAutoCString cs;
  nsCOMPtr<nsIVariant> v;
  nsCOMPtr<nsIArray> array;
  // Wraps getters of different types as calls that return nsresult, so one loop can check them.
  // The lambdas write to the locals above by reference and run while those are alive.
  const std::vector<std::function<nsresult()>> reads = {
      [&] { return bag->GetProperty(missing, getter_AddRefs(v)); },
      [&] { return bag->GetPropertyAsInt32(missing, &i32); },
      [&] { return bag->GetPropertyAsUint32(missing, &u32); },
      [&] { return bag->GetPropertyAsInt64(missing, &i64); },
      [&] { return bag->GetPropertyAsUint64(missing, &u64); },
      [&] { return bag->GetPropertyAsDouble(missing, &d); },
      [&] { return bag->GetPropertyAsBool(missing, &b); },
      [&] { return bag->GetPropertyAsAString(missing, s); },
      [&] { return bag->GetPropertyAsACString(missing, cs); },
      [&] { return bag->GetPropertyAsAUTF8String(missing, cs); },
      [&] {
        return bag->GetPropertyAsInterface(missing, NS_GET_IID(nsIArray), getter_AddRefs(array));
      },
  };
  for (size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(NS_ERROR_FAILURE, reads[i]()) << i;

  bool has = true;
  EXPECT_EQ(NS_OK, bag->HasKey(missing, &has));
  EXPECT_FALSE(has);
  v = new nsVariant();
  // Get differs from GetProperty here: for an absent name it succeeds and gives null, so its
  // result code does not tell whether the name exists.
  EXPECT_EQ(NS_OK, bag->Get(missing, getter_AddRefs(v)));
  EXPECT_FALSE(v);
  nsCOMPtr<nsIWritablePropertyBag> writable = do_QueryInterface(bag);
  EXPECT_EQ(NS_ERROR_FAILURE, writable->DeleteProperty(missing));
  // A null variant is refused instead of being stored as an empty property.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, writable->SetProperty(missing, nullptr));
  EXPECT_EQ("present", Names(bag));
}

TEST_F(DataObjectsTest, TypedPropertiesConvertAsVariantsDo) {
  nsCOMPtr<nsIWritablePropertyBag2> bag = NewBag();
  // Values go in as one type and are mostly read back below as another, so the checks cover
  // conversion and not just storage.
  ASSERT_EQ(NS_OK, bag->SetPropertyAsAString(u"text"_ns, u"42"_ns));
  ASSERT_EQ(NS_OK, bag->SetPropertyAsInt64(u"big"_ns, int64_t(1) << 40));
  ASSERT_EQ(NS_OK, bag->SetPropertyAsBool(u"flag"_ns, true));
  ASSERT_EQ(NS_OK, bag->SetPropertyAsACString(u"utf8"_ns, "\xC3\xA9t\xC3\xA9"_ns));
  ASSERT_EQ(NS_OK, bag->SetPropertyAsUint32(u"u"_ns, 7));
  ASSERT_EQ(NS_OK, bag->SetPropertyAsDouble(u"d"_ns, 2.5));
  ASSERT_EQ(NS_OK, bag->SetPropertyAsUint64(u"u64"_ns, UINT64_MAX));
  ASSERT_EQ(NS_OK, bag->SetPropertyAsAUTF8String(u"name"_ns, "bob"_ns));
  nsCOMPtr<nsIWritablePropertyBag2> child = NewBag();
  ASSERT_EQ(NS_OK, bag->SetPropertyAsInterface(u"child"_ns, child));
  ASSERT_EQ(NS_OK, bag->SetPropertyAsInterface(u"nothing"_ns, nullptr));

  int32_t i32 = 0;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsInt32(u"text"_ns, &i32));
  EXPECT_EQ(42, i32);
  // 1 << 40 is 1099511627776, far above the 32-bit limit of 2147483647. The read has to fail
  // instead of returning the low 32 bits, which are zero.
  EXPECT_EQ(NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, bag->GetPropertyAsInt32(u"big"_ns, &i32));
  int64_t i64 = 0;
  // UINT64_MAX lies above INT64_MAX; a plain cast would turn it into -1.
  EXPECT_EQ(NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, bag->GetPropertyAsInt64(u"u64"_ns, &i64));
  uint64_t u64 = 0;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsUint64(u"u"_ns, &u64));
  EXPECT_EQ(7u, u64);
  double d = 0;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsDouble(u"text"_ns, &d));
  EXPECT_EQ(42.0, d);
  bool b = false;
  // The stored number is 7, so the rule under test is nonzero and not equal to one.
  EXPECT_EQ(NS_OK, bag->GetPropertyAsBool(u"u"_ns, &b));
  EXPECT_TRUE(b);
  nsAutoString s;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsAString(u"flag"_ns, s));
  EXPECT_EQ(u"true"_ns, s);
  // Five UTF-8 bytes have to come out as three UTF-16 units.
  EXPECT_EQ(NS_OK, bag->GetPropertyAsAString(u"utf8"_ns, s));
  EXPECT_EQ(u"\u00E9t\u00E9"_ns, s);
  nsAutoCString cs;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsAUTF8String(u"d"_ns, cs));
  EXPECT_EQ("2.5"_ns, cs);
  EXPECT_EQ(NS_OK, bag->GetPropertyAsACString(u"name"_ns, cs));
  EXPECT_EQ("bob"_ns, cs);
  EXPECT_EQ(NS_ERROR_CANNOT_CONVERT_DATA, bag->GetPropertyAsInt32(u"child"_ns, &i32));

  nsCOMPtr<nsIPropertyBag> asBag;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsInterface(u"child"_ns, NS_GET_IID(nsIPropertyBag),
                                               getter_AddRefs(asBag)));
  EXPECT_TRUE(SameCOMIdentity(asBag, child));
  nsCOMPtr<nsIArray> asArray;
  // An object that lacks the requested interface gives NS_NOINTERFACE, while a property that is no
  // object at all gives a conversion error further down.
  EXPECT_EQ(NS_NOINTERFACE, bag->GetPropertyAsInterface(u"child"_ns, NS_GET_IID(nsIArray),
                                                        getter_AddRefs(asArray)));
  // A stored null object succeeds and gives null, since there is nothing to query for the
  // interface.
  EXPECT_EQ(NS_OK, bag->GetPropertyAsInterface(u"nothing"_ns, NS_GET_IID(nsIArray),
                                               getter_AddRefs(asArray)));
  EXPECT_FALSE(asArray);
  EXPECT_EQ(NS_ERROR_CANNOT_CONVERT_DATA,
            bag->GetPropertyAsInterface(u"text"_ns, NS_GET_IID(nsIArray), getter_AddRefs(asArray)));

  nsCOMPtr<nsIVariant> stored;
  EXPECT_EQ(NS_OK, bag->Get(u"text"_ns, getter_AddRefs(stored)));
  EXPECT_TRUE(stored);
  bool has = false;
  // A property that holds a null object still exists, which sets it apart from an absent name.
  EXPECT_EQ(NS_OK, bag->HasKey(u"nothing"_ns, &has));
  EXPECT_TRUE(has);
}

TEST_F(DataObjectsTest, EnumerationFollowsFirstInsertion) {
  nsCOMPtr<nsIWritablePropertyBag2> bag = NewBag();
  nsCOMPtr<nsIWritablePropertyBag> writable = do_QueryInterface(bag);
  EXPECT_EQ("", Names(bag));
  // The names go in unsorted, so a bag that enumerated them alphabetically would fail.
  for (const char16_t* name : {u"c", u"a", u"b"})
    bag->SetPropertyAsInt32(nsDependentString(name), 1);
  EXPECT_EQ("c,a,b", Names(bag));
  bag->SetPropertyAsAString(u"a"_ns, u"replaced"_ns);  // keeps its place
  EXPECT_EQ("c,a,b", Names(bag));
  nsAutoString s;
  bag->GetPropertyAsAString(u"a"_ns, s);
  EXPECT_EQ(u"replaced"_ns, s);
  EXPECT_EQ(NS_OK, writable->DeleteProperty(u"a"_ns));
  EXPECT_EQ("c,b", Names(bag));
  bag->SetPropertyAsInt32(u"a"_ns, 2);  // comes back at the end
  EXPECT_EQ("c,b,a", Names(bag));
  // Deleting a moved b from third place to second, so a lookup by its old position would no longer
  // find it.
  int32_t n = 0;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsInt32(u"b"_ns, &n));  // the index survived the delete
  EXPECT_EQ(1, n);

  // An enumerator is a snapshot: later changes do not show through it.
  nsCOMPtr<nsISimpleEnumerator> e;
  bag->GetEnumerator(getter_AddRefs(e));
  // c is the first entry when the enumerator is made, so an enumerator that read the live bag
  // would now start with b.
  writable->DeleteProperty(u"c"_ns);
  nsCOMPtr<nsISupports> item;
  ASSERT_EQ(NS_OK, e->GetNext(getter_AddRefs(item)));
  nsCOMPtr<nsIProperty> first = do_QueryInterface(item);
  nsAutoString name;
  first->GetName(name);
  EXPECT_EQ(u"c"_ns, name);
}

// Small bags are searched along their entries and large ones through an
// index: every name must stay found, with its value, as a bag grows past
// the point where the index is made and shrinks back below it.
TEST_F(DataObjectsTest, NamesStayFoundAsABagGrowsAndShrinksAcrossItsIndex) {
  nsCOMPtr<nsIWritablePropertyBag2> bag = NewBag();
  nsCOMPtr<nsIWritablePropertyBag> writable = do_QueryInterface(bag);
  auto name = [](int i) { return NS_ConvertUTF8toUTF16(("p" + std::to_string(i)).c_str()); };
  // Checks each number below total, present or not, so a deleted name that is still found is
  // caught as well as a live one that is lost.
  auto expectAll = [&](const std::vector<int>& present, int total) {
    for (int i = 0; i < total; ++i) {
      const bool wanted = std::find(present.begin(), present.end(), i) != present.end();
      // Starts as the opposite of the expected answer, so a HasKey that wrote nothing would fail.
      bool held = !wanted;
      EXPECT_EQ(NS_OK, bag->HasKey(name(i), &held));
      EXPECT_EQ(wanted, held) << i;
      int32_t value = -1;
      const nsresult rv = bag->GetPropertyAsInt32(name(i), &value);
      EXPECT_EQ(wanted, NS_SUCCEEDED(rv)) << i;
      if (wanted) {
        // Neighbouring names hold different values: p7 holds 70, and a position that is off by one
        // would give 60 or 80.
        EXPECT_EQ(i * 10, value) << i;
      }
    }
  };
  std::vector<int> present;
  for (int i = 0; i < 40; ++i) {
    bag->SetPropertyAsInt32(name(i), i * 10);
    present.push_back(i);
  }
  expectAll(present, 40);
  // Writes the value p3 already has. A second entry for it would show once round 9 deletes p3 and
  // the name is still found.
  bag->SetPropertyAsInt32(name(3), 30);  // a replacement keeps one entry
  // Down from 40 to 10, from the front, the middle and the end in turn.
  for (int round = 0; present.size() > 10; ++round) {
    // Round 0 takes position 0 of 40, p0. Round 1 takes position 39 / 2 = 19 of the rest, p20, and
    // round 2 the last one, p39.
    const size_t at = round % 3 == 0 ? 0 : round % 3 == 1 ? present.size() / 2 : present.size() - 1;
    // The bag goes first, because the number is read from present at this position and the erase
    // shifts what follows.
    ASSERT_EQ(NS_OK, writable->DeleteProperty(name(present[at])));
    present.erase(present.begin() + ptrdiff_t(at));
    expectAll(present, 40);
  }
  EXPECT_EQ(NS_ERROR_FAILURE, writable->DeleteProperty(u"missing"_ns));
  // Up again past the index: order of first insertion is kept throughout.
  for (int i = 40; i < 60; ++i) {
    bag->SetPropertyAsInt32(name(i), i * 10);
    present.push_back(i);
  }
  expectAll(present, 60);
  // present mirrors the bag: a deletion kept the order of the rest and new names went to the end.
  std::string order;
  for (int i : present) order += (order.empty() ? "p" : ",p") + std::to_string(i);
  EXPECT_EQ(order, Names(bag));
}

TEST_F(DataObjectsTest, ConcurrentWritersAndReadersKeepEveryValue) {
  nsCOMPtr<nsIWritablePropertyBag2> bag = NewBag();
  constexpr int kThreads = 6, kKeys = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop variable changes while the threads run; the rest is used by
    // reference, which the join below makes possible.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        nsAutoString name;
        name.AppendInt(t);
        name.Append(u'-');
        name.AppendInt(k);
        // The number names its key: thread 2 stores 2017 under 2-17. As k stays below 150, no two
        // keys share a value.
        bag->SetPropertyAsInt32(name, t * 1000 + k);
        // The threads all write this one key, so its final value depends on timing; the end checks
        // only that it is the number of one of them.
        bag->SetPropertyAsInt32(u"shared"_ns, t);
        // Walks the bag on every tenth step while others add to it. The names are dropped, but the
        // checks inside Names still count.
        if (k % 10 == 0) Names(bag);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      nsAutoString name;
      name.AppendInt(t);
      name.Append(u'-');
      name.AppendInt(k);
      int32_t value = -1;
      ASSERT_EQ(NS_OK, bag->GetPropertyAsInt32(name, &value));
      ASSERT_EQ(t * 1000 + k, value);
    }
  }
  int32_t shared = -1;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsInt32(u"shared"_ns, &shared));
  EXPECT_GE(shared, 0);
  EXPECT_LT(shared, kThreads);
}

}  // namespace
