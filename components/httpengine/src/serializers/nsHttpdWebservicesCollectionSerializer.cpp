/*
 * Turns collections of objects into arrays of variants and back for the web services dispatcher.
 * Serialize reads its source through ElementReader, which hides whether it is an nsIArray or an
 * nsICollection, and has the dispatcher convert the elements one by one. Parse chooses the new
 * collection by the requested interface, wraps its insertion in an Append function and lets
 * ParseElements fill it. There PrepareElement picks the interface an element is parsed as, or
 * finds a session key, which the provider resolves. NS_ERROR_FAILURE also means "not a kind
 * handled here" and is returned ahead of NS_ENSURE_SUCCESS.
 */
#include "serializers/nsHttpdWebservicesCollectionSerializer.h"

#include <functional>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIArray.h"
#include "nsICollection.h"
#include "nsIDataType.h"
#include "nsIEnumerator.h"
#include "nsIMutableArray.h"
#include "nsIPropertyBag.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsArray.h"
#include "nsISupportsPrimitives.h"
#include "nsIWritableVariant.h"
#include "nsString.h"
#include "vemto/VariantUtils.h"

NS_IMPL_ISUPPORTS(nsHttpdWebservicesCollectionSerializer, nsIHttpdWebservicesSerializer)

namespace {

// Reads the elements of either kind of collection one after the other.
class ElementReader {
 public:
  // Open, Start and Next are called in that order. aIID only decides whether the array form is
  // tried: an object asked for as an array that lacks nsIArray is still read as an nsICollection,
  // and one that has neither gives NS_ERROR_FAILURE.
  nsresult Open(const nsIID& aIID, nsISupports* aObject, uint32_t& aLength) {
    if (aIID.Equals(NS_GET_IID(nsIArray)) || aIID.Equals(NS_GET_IID(nsIMutableArray))) {
      mArray = do_QueryInterface(aObject);
    }
    if (!mArray) {
      mCollection = do_QueryInterface(aObject);
      if (!mCollection) return NS_ERROR_FAILURE;
    }
    nsresult rv = mArray ? mArray->GetLength(&aLength) : mCollection->Count(&aLength);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }

  nsresult Start() {
    nsresult rv;
    if (mArray) {
      rv = mArray->Enumerate(getter_AddRefs(mSimple));
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    rv = mCollection->Enumerate(getter_AddRefs(mCursor));
    NS_ENSURE_SUCCESS(rv, rv);
    // Next reads the current item before it moves on, so the cursor must stand on the first
    // element by then. Serialize returns before Start when the length is 0, so a collection
    // counted as empty does not come here.
    rv = mCursor->First();
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }

  // False at the end of the enumeration.
  bool Next(nsCOMPtr<nsISupports>& aElement) {
    aElement = nullptr;
    // mSimple is set only for arrays, so it also tells which enumerator is in use. A failing
    // GetNext is taken as the end of the elements, not as an error.
    if (mSimple) return NS_SUCCEEDED(mSimple->GetNext(getter_AddRefs(aElement)));
    if (NS_FAILED(mCursor->CurrentItem(getter_AddRefs(aElement)))) return false;
    // The following CurrentItem tells whether there is one more.
    mCursor->Next();
    return true;
  }

 private:
  // After a successful Open exactly one of mArray and mCollection is set, and Start fills the
  // enumerator that belongs to it.
  nsCOMPtr<nsIArray> mArray;
  nsCOMPtr<nsICollection> mCollection;
  nsCOMPtr<nsISimpleEnumerator> mSimple;
  nsCOMPtr<nsIEnumerator> mCursor;
};

// The interface a single variant (an interface element of an array being
// parsed) is to be parsed as.
nsresult IIDForVariant(nsIVariant* aValue, nsIID& aIID) {
  uint16_t type = 0;
  nsresult rv = aValue->GetDataType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (type) {
    case nsIDataType::VTYPE_INT8:
    case nsIDataType::VTYPE_UINT8:
      aIID = NS_GET_IID(nsISupportsPRUint8);
      return NS_OK;
    case nsIDataType::VTYPE_INT16:
      aIID = NS_GET_IID(nsISupportsPRInt16);
      return NS_OK;
    case nsIDataType::VTYPE_INT32:
      aIID = NS_GET_IID(nsISupportsPRInt32);
      return NS_OK;
    case nsIDataType::VTYPE_INT64:
      aIID = NS_GET_IID(nsISupportsPRInt64);
      return NS_OK;
    case nsIDataType::VTYPE_UINT16:
      aIID = NS_GET_IID(nsISupportsPRUint16);
      return NS_OK;
    case nsIDataType::VTYPE_UINT32:
      aIID = NS_GET_IID(nsISupportsPRUint32);
      return NS_OK;
    case nsIDataType::VTYPE_UINT64:
      aIID = NS_GET_IID(nsISupportsPRUint64);
      return NS_OK;
    case nsIDataType::VTYPE_FLOAT:
      aIID = NS_GET_IID(nsISupportsFloat);
      return NS_OK;
    case nsIDataType::VTYPE_DOUBLE:
      aIID = NS_GET_IID(nsISupportsDouble);
      return NS_OK;
    case nsIDataType::VTYPE_BOOL:
      aIID = NS_GET_IID(nsISupportsPRBool);
      return NS_OK;
    case nsIDataType::VTYPE_DOMSTRING:
    case nsIDataType::VTYPE_CHAR_STR:
    case nsIDataType::VTYPE_WCHAR_STR:
    case nsIDataType::VTYPE_STRING_SIZE_IS:
    case nsIDataType::VTYPE_WSTRING_SIZE_IS:
    case nsIDataType::VTYPE_UTF8STRING:
    case nsIDataType::VTYPE_CSTRING:
    case nsIDataType::VTYPE_ASTRING: {
      nsAutoString text;
      // One conversion to UTF-16 lets a single test serve the narrow and the wide string types
      // alike.
      rv = aValue->GetAsAString(text);
      NS_ENSURE_SUCCESS(rv, rv);
      // "@..." is a session key, which the dispatcher resolves for nsISupports.
      const bool key = text.IsEmpty() || text.First() == u'@';
      // The text "@cart" gives nsISupports and "cart" gives nsISupportsString. Empty text goes the
      // way of a key, and testing for it first keeps First() off an empty string.
      aIID = key ? NS_GET_IID(nsISupports) : NS_GET_IID(nsISupportsString);
      return NS_OK;
    }
    case nsIDataType::VTYPE_EMPTY:
      aIID = NS_GET_IID(nsISupports);
      return NS_OK;
    // Types without a case, void and arrays among them, end the whole parse: the failure goes up
    // through PrepareElement and ParseElements to the caller of Parse.
    default:
      return NS_ERROR_FAILURE;
  }
}

using Append = std::function<nsresult(uint32_t, nsISupports*)>;

// A session key ("@...") names an object of the request's session directly.
nsresult AppendSessionObject(nsIHttpdWebservicesProvider* aProvider, const nsACString& aKey,
                             uint32_t aIndex, const Append& aAppend) {
  // Parse does not check the provider itself; the test is made here, where a key has to be looked
  // up.
  NS_ENSURE_ARG_POINTER(aProvider);
  nsCOMPtr<nsISupports> object;
  nsresult rv = aProvider->GetSupports(aKey, getter_AddRefs(object));
  NS_ENSURE_SUCCESS(rv, rv);
  // The object is appended as the session holds it, without going through ParseObject.
  rv = aAppend(aIndex, object);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Fills aElement from element aIndex of aArray and picks the interface it is
// parsed as; aKey is set instead for a session key.
nsresult PrepareElement(const nsVariantArrayHolder& aArray, uint32_t aIndex,
                        nsCOMPtr<nsIWritableVariant>& aElement, nsIID& aIID, nsCString& aKey,
                        bool& aIsKey) {
  aIsKey = false;
  // A borrowed pointer, good until aElement is assigned again. The interface case does that, and
  // does not use v afterwards.
  nsIWritableVariant* v = aElement;
  switch (aArray.mType) {
    case nsIDataType::VTYPE_INT8:
      aIID = NS_GET_IID(nsISupportsPRUint8);
      // Signed bytes travel as unsigned ones, to match nsISupportsPRUint8: an element of -1 is
      // stored as 255.
      return v->SetAsUint8(static_cast<uint8_t>(aArray.Elements<int8_t>()[aIndex]));
    case nsIDataType::VTYPE_INT16:
      aIID = NS_GET_IID(nsISupportsPRInt16);
      return v->SetAsInt16(aArray.Elements<int16_t>()[aIndex]);
    case nsIDataType::VTYPE_INT32:
      aIID = NS_GET_IID(nsISupportsPRInt32);
      return v->SetAsInt32(aArray.Elements<int32_t>()[aIndex]);
    case nsIDataType::VTYPE_INT64:
      aIID = NS_GET_IID(nsISupportsPRInt64);
      return v->SetAsInt64(aArray.Elements<int64_t>()[aIndex]);
    case nsIDataType::VTYPE_UINT8:
      aIID = NS_GET_IID(nsISupportsPRUint8);
      return v->SetAsUint8(aArray.Elements<uint8_t>()[aIndex]);
    case nsIDataType::VTYPE_UINT16:
      aIID = NS_GET_IID(nsISupportsPRUint16);
      return v->SetAsUint16(aArray.Elements<uint16_t>()[aIndex]);
    case nsIDataType::VTYPE_UINT32:
      aIID = NS_GET_IID(nsISupportsPRUint32);
      return v->SetAsUint32(aArray.Elements<uint32_t>()[aIndex]);
    case nsIDataType::VTYPE_UINT64:
      aIID = NS_GET_IID(nsISupportsPRUint64);
      return v->SetAsUint64(aArray.Elements<uint64_t>()[aIndex]);
    case nsIDataType::VTYPE_FLOAT:
      aIID = NS_GET_IID(nsISupportsFloat);
      return v->SetAsFloat(aArray.Elements<float>()[aIndex]);
    case nsIDataType::VTYPE_DOUBLE:
      aIID = NS_GET_IID(nsISupportsDouble);
      return v->SetAsDouble(aArray.Elements<double>()[aIndex]);
    case nsIDataType::VTYPE_BOOL:
      aIID = NS_GET_IID(nsISupportsPRBool);
      return v->SetAsBool(aArray.Elements<bool>()[aIndex]);
    // Void and empty elements carry no value, so the array's data is not read for them.
    case nsIDataType::VTYPE_VOID:
      aIID = NS_GET_IID(nsISupports);
      return v->SetAsVoid();
    case nsIDataType::VTYPE_EMPTY:
      aIID = NS_GET_IID(nsISupports);
      return v->SetAsEmpty();
    case nsIDataType::VTYPE_CHAR_STR: {
      const char* text = aArray.Elements<char*>()[aIndex];
      // This interface serves a null pointer, which becomes an empty value; real text replaces it
      // below with the string interface.
      aIID = NS_GET_IID(nsISupports);
      if (!text) return v->SetAsEmpty();
      if (text[0] == '@') {
        // For a key the variant is left untouched, which is what allows ParseElements to keep it
        // for the next element.
        aIsKey = true;
        aKey.Assign(text);
        return NS_OK;
      }
      aIID = NS_GET_IID(nsISupportsCString);
      return v->SetAsString(text);
    }
    case nsIDataType::VTYPE_WCHAR_STR: {
      const char16_t* text = aArray.Elements<char16_t*>()[aIndex];
      aIID = NS_GET_IID(nsISupports);
      if (!text) return v->SetAsEmpty();
      if (text[0] == u'@') {
        aIsKey = true;
        // The provider looks keys up as narrow strings, so a wide key is converted to UTF-8 first.
        CopyUTF16toUTF8(nsDependentString(text), aKey);
        return NS_OK;
      }
      aIID = NS_GET_IID(nsISupportsString);
      return v->SetAsWString(text);
    }
    case nsIDataType::VTYPE_INTERFACE:
    case nsIDataType::VTYPE_INTERFACE_IS: {
      nsISupports* item = aArray.Elements<nsISupports*>()[aIndex];
      // The bag is tried first, so an object that is both a property bag and a variant is parsed
      // as a bag. A null item fails this query and the next one, and so ends the parse with
      // NS_ERROR_FAILURE.
      if (nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(item)) {
        aIID = NS_GET_IID(nsIPropertyBag);
        return v->SetAsInterface(NS_GET_IID(nsIPropertyBag), bag);
      }
      nsCOMPtr<nsIWritableVariant> itself = do_QueryInterface(item);
      if (!itself) return NS_ERROR_FAILURE;
      // The element is already a variant, as in the arrays Serialize makes, so it takes the place
      // of the prepared one and is parsed directly. It has to be a writable variant, although it
      // is only read here, because aElement has that type.
      aElement = itself;
      return IIDForVariant(itself, aIID);
    }
    default:
      return NS_ERROR_FAILURE;
  }
}

nsresult ParseElements(nsIHttpdWebservices* aDispatcher, nsIHttpdWebservicesProvider* aProvider,
                       nsIVariant* aValue, const Append& aAppend) {
  uint16_t type = 0;
  nsresult rv = aValue->GetDataType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty array has a type of its own and no data to fetch; returning here leaves the new
  // collection empty.
  if (type == nsIDataType::VTYPE_EMPTY_ARRAY) return NS_OK;

  nsVariantArrayHolder array;
  rv = aValue->GetAsArray(&array.mType, &array.mIID, &array.mCount, &array.mData);
  NS_ENSURE_SUCCESS(rv, rv);
  // PrepareElement indexes the data without a check, so a count without data has to stop here.
  if (array.mCount && !array.mData) return NS_ERROR_UNEXPECTED;

  nsCOMPtr<nsIWritableVariant> element;
  for (uint32_t i = 0; i < array.mCount; ++i) {
    // A variant is made only when the last one was used up. For the strings "x", "@k" and "y", one
    // is made for "x" and one for "@k"; the key leaves the second unused, and it then serves "y".
    if (!element) {
      element = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    nsIID iid = NS_GET_IID(nsISupports);
    nsAutoCString key;
    bool isKey = false;
    rv = PrepareElement(array, i, element, iid, key, isKey);
    if (rv == NS_ERROR_FAILURE) return rv;  // an element type that has no object form
    NS_ENSURE_SUCCESS(rv, rv);
    if (isKey) {
      // The element variant was not used: it serves the next element.
      rv = AppendSessionObject(aProvider, key, i, aAppend);
      NS_ENSURE_SUCCESS(rv, rv);
      continue;
    }
    nsCOMPtr<nsISupports> object;
    rv = aDispatcher->ParseObject(aProvider, element, iid, getter_AddRefs(object));
    NS_ENSURE_SUCCESS(rv, rv);
    // Earlier elements have all been appended by now, or the loop would have returned, so i equals
    // the collection's length and an insertion at i goes at the end.
    rv = aAppend(i, object);
    NS_ENSURE_SUCCESS(rv, rv);
    element = nullptr;
  }
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP
nsHttpdWebservicesCollectionSerializer::Serialize(nsIHttpdWebservices* aDispatcher,
                                                  nsIHttpdWebservicesProvider* aProvider,
                                                  const nsIID& aIID, nsISupports* aObject,
                                                  nsIWritableVariant* aOut) {
  NS_ENSURE_ARG_POINTER(aDispatcher);
  NS_ENSURE_ARG_POINTER(aOut);
  ElementReader reader;
  uint32_t length = 0;
  nsresult rv = reader.Open(aIID, aObject, length);
  if (rv == NS_ERROR_FAILURE) return rv;  // neither kind of collection
  NS_ENSURE_SUCCESS(rv, rv);
  if (length == 0) {
    // Parse turns this special empty type back into an empty collection.
    aOut->SetAsEmptyArray();
    return NS_OK;
  }
  rv = reader.Start();
  NS_ENSURE_SUCCESS(rv, rv);

  // Zeroed memory matters if the loop returns midway: the slots behind the last one filled are
  // then null, not stray pointers.
  auto* slots = static_cast<nsIVariant**>(calloc(length, sizeof(nsIVariant*)));
  NS_ENSURE_TRUE(slots, NS_ERROR_UNEXPECTED);
  nsVariantArrayHolder variants(nsIDataType::VTYPE_INTERFACE, NS_GET_IID(nsIVariant), length,
                                slots);
  // A collection that shrinks while it is read ends the enumeration early:
  // only the slots filled are handed on, never null ones.
  uint32_t filled = 0;
  nsCOMPtr<nsISupports> item;
  // The length was read once, before the slots were allocated. The bound keeps a collection that
  // grows meanwhile from writing past them; its extra elements are left out.
  while (filled < length && reader.Next(item)) {
    nsCOMPtr<nsIWritableVariant> element = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    if (item) {
      // The collection does not tell what its elements are, so no interface is named to the
      // dispatcher.
      rv = aDispatcher->SerializeObject(aProvider, nullptr, item, element);
      NS_ENSURE_SUCCESS(rv, rv);
    } else {
      // A collection may hold null: it travels as an empty value.
      element->SetAsEmpty();
    }
    // The slot takes over the element's reference. If the smart pointer kept it, the variant would
    // be released at the end of this pass and the slot would point at freed memory.
    slots[filled++] = element.forget().take();
  }
  if (filled == 0) {
    aOut->SetAsEmptyArray();
    return NS_OK;
  }
  rv = aOut->SetAsArray(nsIDataType::VTYPE_INTERFACE, &NS_GET_IID(nsIVariant), filled, slots);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Fills a new collection and touches aOut only in the last query, so a failure at any element does
// not hand the caller a half-filled result. Interfaces other than the four named here are refused
// before the value is looked at.
NS_IMETHODIMP
nsHttpdWebservicesCollectionSerializer::Parse(nsIHttpdWebservices* aDispatcher,
                                              nsIHttpdWebservicesProvider* aProvider,
                                              nsIVariant* aValue, const nsIID& aIID,
                                              nsISupports** aOut) {
  NS_ENSURE_ARG_POINTER(aDispatcher);
  NS_ENSURE_ARG_POINTER(aValue);
  NS_ENSURE_ARG_POINTER(aOut);
  nsresult rv;
  nsCOMPtr<nsISupports> collection;
  Append append;
  if (aIID.Equals(NS_GET_IID(nsIArray)) || aIID.Equals(NS_GET_IID(nsIMutableArray))) {
    nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_VEMTO_ARRAY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // The index is not needed because elements arrive in order and are added at the end. The false
    // asks for a strong reference, so the array keeps its elements alive.
    append = [array](uint32_t, nsISupports* aElement) {
      return array->AppendElement(aElement, false);
    };
    collection = array;
  } else if (aIID.Equals(NS_GET_IID(nsICollection)) || aIID.Equals(NS_GET_IID(nsISupportsArray))) {
    nsCOMPtr<nsISupportsArray> array = do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    append = [array](uint32_t aIndex, nsISupports* aElement) {
      // A refusal can come back in this flag while the call itself succeeds, so both are checked;
      // ignoring the flag would drop an element silently.
      bool inserted = false;
      nsresult arv = array->InsertElementAt(aElement, aIndex, &inserted);
      if (NS_FAILED(arv)) return arv;
      return inserted ? NS_OK : NS_ERROR_FAILURE;
    };
    collection = array;
  } else {
    return NS_ERROR_FAILURE;
  }
  rv = ParseElements(aDispatcher, aProvider, aValue, append);
  if (rv == NS_ERROR_FAILURE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  // The query gives the pointer that belongs to aIID and adds the caller's reference; the local
  // ones go away on return.
  rv = collection->QueryInterface(aIID, reinterpret_cast<void**>(aOut));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
