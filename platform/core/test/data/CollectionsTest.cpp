/*
 * Drives the mutable array, the supports array and the string enumerators through their
 * interfaces, checking order, index limits and how each reports its end. The containers are
 * created by contract ID, filled with fresh objects from Thing and read back by index or
 * enumerator. The interfaces report trouble differently: nsIMutableArray by error code, some
 * nsISupportsArray calls by a boolean beside NS_OK, and nsIEnumerator by the result of IsDone.
 * Most tests change one container step by step, so each expectation depends on the steps before
 * it.
 */
#include <vector>

#include "DataTestSupport.h"
#include "nsArray.h"
#include "nsIEnumerator.h"
#include "nsISimpleEnumerator.h"
#include "nsStringEnumerator.h"
#include "nsSupportsArray.h"
#include "nsSupportsPrimitives.h"
#include "nsVariant.h"

namespace {

// Every call makes a new object, so a fresh Thing() also serves as an element that is surely not
// in the array. It supports weak references, which the weak-element test needs.
nsCOMPtr<nsISupports> Thing() {
  nsCOMPtr<nsISupports> thing = static_cast<nsISupportsWeakReference*>(new CountedThing());
  return thing;
}

// A failed creation is recorded but a null pointer can still come back, because ASSERT macros
// cannot be used in a function that returns a value.
nsCOMPtr<nsIMutableArray> NewArray(const char* aContract = NS_VEMTO_ARRAY_CONTRACTID) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(aContract, &rv);
  EXPECT_EQ(NS_OK, rv) << aContract;
  return array;
}

// The elements of an array, read through its enumerator.
std::vector<nsCOMPtr<nsISupports>> Enumerated(nsIArray* aArray) {
  nsCOMPtr<nsISimpleEnumerator> e;
  EXPECT_EQ(NS_OK, aArray->Enumerate(getter_AddRefs(e)));
  std::vector<nsCOMPtr<nsISupports>> items;
  bool more = false;
  while (NS_SUCCEEDED(e->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    EXPECT_EQ(NS_OK, e->GetNext(getter_AddRefs(item)));
    // Null items are kept, so a weak element whose object is gone still takes up its place in the
    // result.
    items.push_back(item);
  }
  // Reading once more after the last element must fail, so each use of this helper also checks the
  // enumerator's end.
  nsCOMPtr<nsISupports> past;
  EXPECT_EQ(NS_ERROR_FAILURE, e->GetNext(getter_AddRefs(past)));
  return items;
}

TEST_F(DataObjectsTest, MutableArrayKeepsOrderAndRefusesIndexesPastTheEnd) {
  // The same steps run for both contract IDs, which must behave alike.
  for (const char* contract : {NS_VEMTO_ARRAY_CONTRACTID, NS_ARRAY_CONTRACTID}) {
    SCOPED_TRACE(contract);
    nsCOMPtr<nsIMutableArray> array = NewArray(contract);
    ASSERT_TRUE(array);
    nsCOMPtr<nsISupports> a = Thing(), b = Thing(), c = Thing();
    ASSERT_EQ(NS_OK, array->AppendElement(a, false));
    ASSERT_EQ(NS_OK, array->AppendElement(c, false));
    // Inserting at 1 moves c up, turning a c into a b c.
    ASSERT_EQ(NS_OK, array->InsertElementAt(b, 1, false));
    // With three elements, index 3 is the end and is accepted below, while 4 would leave a gap and
    // is refused.
    EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, array->InsertElementAt(b, 4, false));
    ASSERT_EQ(NS_OK, array->InsertElementAt(a, 3, false));  // at the end
    uint32_t length = 0;
    array->GetLength(&length);
    EXPECT_EQ(4u, length);
    EXPECT_EQ((std::vector<nsCOMPtr<nsISupports>>{a, b, c, a}), Enumerated(array));

    uint32_t index = 99;
    // The first argument is where the search starts. The object a sits at 0 and 3, so starting at
    // 0 finds 0 and starting at 1 finds 3.
    EXPECT_EQ(NS_OK, array->IndexOf(0, a, &index));
    EXPECT_EQ(0u, index);
    EXPECT_EQ(NS_OK, array->IndexOf(1, a, &index));
    EXPECT_EQ(3u, index);
    EXPECT_EQ(NS_ERROR_FAILURE, array->IndexOf(0, Thing(), &index));
    // A start past the end counts as not found, not as an illegal index.
    EXPECT_EQ(NS_ERROR_FAILURE, array->IndexOf(9, a, &index));

    nsCOMPtr<nsISupportsWeakReference> typed;
    EXPECT_EQ(NS_OK, array->QueryElementAt(1, NS_GET_IID(nsISupportsWeakReference),
                                           getter_AddRefs(typed)));
    // Compares object identity, since pointers to two interfaces of one object need not be equal.
    EXPECT_TRUE(SameCOMIdentity(typed, b));
    nsCOMPtr<nsIArray> wrongType;
    // The index is valid but the element lacks the interface; an index past the end, checked next,
    // gives a different error.
    EXPECT_EQ(NS_NOINTERFACE,
              array->QueryElementAt(1, NS_GET_IID(nsIArray), getter_AddRefs(wrongType)));
    EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE,
              array->QueryElementAt(4, NS_GET_IID(nsISupports), getter_AddRefs(typed)));

    // From a b c a this gives c b c a. Replacing at 4, the length, makes it c b c a b, so 6 is
    // refused. Removing index 1 leaves c c a b, where 4 is again past the last element.
    EXPECT_EQ(NS_OK, array->ReplaceElementAt(c, 0, false));
    EXPECT_EQ(NS_OK, array->ReplaceElementAt(b, 4, false));  // appends
    EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, array->ReplaceElementAt(b, 6, false));
    EXPECT_EQ(NS_OK, array->RemoveElementAt(1));
    EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, array->RemoveElementAt(4));
    EXPECT_EQ((std::vector<nsCOMPtr<nsISupports>>{c, c, a, b}), Enumerated(array));

    // The enumerator took a snapshot.
    nsCOMPtr<nsISimpleEnumerator> e;
    array->Enumerate(getter_AddRefs(e));
    EXPECT_EQ(NS_OK, array->Clear());
    array->GetLength(&length);
    EXPECT_EQ(0u, length);
    bool more = false;
    e->HasMoreElements(&more);
    EXPECT_TRUE(more);
  }
}

TEST_F(DataObjectsTest, WeakElementsReadAsNullOnceTheirObjectIsGone) {
  nsCOMPtr<nsIMutableArray> array = NewArray();
  nsCOMPtr<nsISupports> kept = Thing();
  nsCOMPtr<nsISupports> dropped = Thing();
  // The flag asks for a weak reference, so only the local pointer keeps the object alive.
  ASSERT_EQ(NS_OK, array->AppendElement(kept, true));
  ASSERT_EQ(NS_OK, array->AppendElement(dropped, true));
  nsCOMPtr<nsISupports> noWeakRefs = static_cast<nsIVariant*>(new nsVariant());
  // An object without weak reference support is refused when it is added, and the array stays at
  // two elements.
  EXPECT_NE(NS_OK, array->AppendElement(noWeakRefs, true));
  // This was the last strong reference, so the object is destroyed here, but its slot remains.
  dropped = nullptr;

  nsCOMPtr<nsISupports> item;
  EXPECT_EQ(NS_OK, array->QueryElementAt(0, NS_GET_IID(nsISupports), getter_AddRefs(item)));
  EXPECT_TRUE(SameCOMIdentity(item, kept));
  // An emptied slot gives its own error, distinct from the one for an index past the end.
  EXPECT_EQ(NS_ERROR_NULL_POINTER,
            array->QueryElementAt(1, NS_GET_IID(nsISupports), getter_AddRefs(item)));
  EXPECT_EQ((std::vector<nsCOMPtr<nsISupports>>{kept, nullptr}), Enumerated(array));
}

TEST_F(DataObjectsTest, SupportsArrayAnswersWithBooleansAndIndexes) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsISupportsArray> array = do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID, &rv);
  ASSERT_EQ(NS_OK, rv);
  // The same object seen as a collection, whose calls report a bad index by error code instead of
  // a boolean.
  nsCOMPtr<nsICollection> collection = do_QueryInterface(array);
  ASSERT_TRUE(collection);
  nsCOMPtr<nsISupports> a = Thing(), b = Thing(), c = Thing();

  struct Insert {
    nsISupports* element;
    uint32_t index;
    bool inserted;
  };
  // Goes a, a c, a b c; index 5 is refused with three elements, and index 3 appends the second c.
  for (const Insert& step : {Insert{a, 0, true}, Insert{c, 1, true}, Insert{b, 1, true},
                             Insert{a, 5, false}, Insert{c, 3, true}}) {
    // Starts as the opposite of the expected answer, so a call that leaves it unset fails the
    // check.
    bool inserted = !step.inserted;
    EXPECT_EQ(NS_OK, array->InsertElementAt(step.element, step.index, &inserted));
    EXPECT_EQ(step.inserted, inserted) << step.index;
  }
  uint32_t count = 0;
  collection->Count(&count);
  EXPECT_EQ(4u, count);  // a b c c
  int32_t index = 0;
  array->IndexOf(c, &index);
  EXPECT_EQ(2, index);
  array->LastIndexOf(c, &index);
  EXPECT_EQ(3, index);
  array->IndexOf(Thing(), &index);
  EXPECT_EQ(-1, index);

  nsCOMPtr<nsISupports> item;
  EXPECT_EQ(NS_OK, collection->GetElementAt(1, getter_AddRefs(item)));
  EXPECT_TRUE(SameCOMIdentity(item, b));
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, collection->GetElementAt(4, getter_AddRefs(item)));
  // Index 4 equals the count, giving a b c c a. Removing the first c leaves a b c a, and removing
  // index 0 further down leaves b c a.
  EXPECT_EQ(NS_OK, collection->SetElementAt(4, a));  // appends
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, collection->SetElementAt(9, a));
  EXPECT_EQ(NS_OK, collection->RemoveElement(c));  // the first c
  EXPECT_EQ(NS_ERROR_FAILURE, collection->RemoveElement(Thing()));
  bool removed = true;
  EXPECT_EQ(NS_OK, array->RemoveElementAt(7, &removed));
  EXPECT_FALSE(removed);
  EXPECT_EQ(NS_OK, array->RemoveElementAt(0, &removed));
  EXPECT_TRUE(removed);  // b c a

  nsCOMPtr<nsISupportsArray> copy;
  ASSERT_EQ(NS_OK, array->Clone(getter_AddRefs(copy)));
  bool appended = false;
  // The copy doubles from 3 to 6 while the original stays at 3, so the two do not share storage.
  EXPECT_EQ(NS_OK, copy->AppendElements(array, &appended));
  EXPECT_TRUE(appended);
  copy->Count(&count);
  EXPECT_EQ(6u, count);
  array->Count(&count);
  EXPECT_EQ(3u, count);
}

TEST_F(DataObjectsTest, CollectionEnumeratorEnds) {
  nsCOMPtr<nsISupportsArray> array = do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID);
  ASSERT_TRUE(array);
  nsCOMPtr<nsIEnumerator> e;
  ASSERT_EQ(NS_OK, array->Enumerate(getter_AddRefs(e)));
  EXPECT_EQ(NS_ERROR_FAILURE, e->First());
  // NS_OK means done here. The loop below therefore compares with NS_OK and does not use
  // NS_SUCCEEDED.
  EXPECT_EQ(NS_OK, e->IsDone());
  nsCOMPtr<nsISupports> item;
  EXPECT_EQ(NS_ERROR_FAILURE, e->CurrentItem(getter_AddRefs(item)));

  nsCOMPtr<nsISupports> a = Thing(), b = Thing();
  array->AppendElement(a);
  array->AppendElement(b);
  ASSERT_EQ(NS_OK, array->Enumerate(getter_AddRefs(e)));
  std::vector<nsCOMPtr<nsISupports>> seen;
  ASSERT_EQ(NS_OK, e->First());
  for (; e->IsDone() != NS_OK; e->Next()) {
    ASSERT_EQ(NS_OK, e->CurrentItem(getter_AddRefs(item)));
    seen.push_back(item);
  }
  EXPECT_EQ((std::vector<nsCOMPtr<nsISupports>>{a, b}), seen);
  EXPECT_EQ(NS_ERROR_FAILURE, e->CurrentItem(getter_AddRefs(item)));
  EXPECT_EQ(NS_ERROR_FAILURE, e->Next());
  // Running off the end is not final: First makes the same enumerator usable again.
  EXPECT_EQ(NS_OK, e->First());  // starts over
  EXPECT_EQ(NS_OK, e->CurrentItem(getter_AddRefs(item)));
  EXPECT_TRUE(SameCOMIdentity(item, a));
}

TEST_F(DataObjectsTest, StringEnumeratorsEndAndConvert) {
  nsCOMPtr<nsIUTF8StringEnumerator> utf8 =
      NS_NewUTF8StringEnumerator({"one"_ns, "\xC3\xA9t\xC3\xA9"_ns});
  nsAutoCString narrow;
  EXPECT_EQ(NS_OK, utf8->GetNext(narrow));  // HasMore need not be asked
  EXPECT_EQ("one"_ns, narrow);
  // Both pointers lead to one object with one position. The wide read takes the second string,
  // after which both views are at the end.
  nsCOMPtr<nsIStringEnumerator> asWide = do_QueryInterface(utf8);
  ASSERT_TRUE(asWide);
  nsAutoString wide;
  EXPECT_EQ(NS_OK, asWide->GetNext(wide));
  EXPECT_EQ(u"\u00E9t\u00E9"_ns, wide);
  bool more = true;
  EXPECT_EQ(NS_OK, utf8->HasMore(&more));
  EXPECT_FALSE(more);
  EXPECT_EQ(NS_ERROR_FAILURE, utf8->GetNext(narrow));
  EXPECT_EQ(NS_ERROR_FAILURE, asWide->GetNext(wide));

  nsCOMPtr<nsIStringEnumerator> strings = NS_NewStringEnumerator({u"\u20AC"_ns});
  nsCOMPtr<nsIUTF8StringEnumerator> asNarrow = do_QueryInterface(strings);
  ASSERT_TRUE(asNarrow);
  EXPECT_EQ(NS_OK, asNarrow->GetNext(narrow));
  // One UTF-16 unit, U+20AC, becomes three UTF-8 bytes.
  EXPECT_EQ("\xE2\x82\xAC"_ns, narrow);
  EXPECT_EQ(NS_ERROR_FAILURE, strings->GetNext(wide));

  nsCOMPtr<nsIUTF8StringEnumerator> boxed = NS_NewUTF8StringEnumerator({"boxed"_ns});
  // As a simple enumerator the object must hand out interfaces, so each string arrives boxed in an
  // nsISupportsCString.
  nsCOMPtr<nsISimpleEnumerator> boxes = do_QueryInterface(boxed);
  ASSERT_TRUE(boxes);
  nsCOMPtr<nsISupports> item;
  ASSERT_EQ(NS_OK, boxes->GetNext(getter_AddRefs(item)));
  nsCOMPtr<nsISupportsCString> box = do_QueryInterface(item);
  ASSERT_TRUE(box);
  box->GetData(narrow);
  EXPECT_EQ("boxed"_ns, narrow);
  EXPECT_EQ(NS_ERROR_FAILURE, boxes->GetNext(getter_AddRefs(item)));

  nsCOMPtr<nsIUTF8StringEnumerator> empty = NS_NewUTF8StringEnumerator({});
  EXPECT_EQ(NS_ERROR_FAILURE, empty->GetNext(narrow));
}

}  // namespace
