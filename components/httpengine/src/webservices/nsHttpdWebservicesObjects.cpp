// Objects crossing a call: into a variant through the serializer that the
// category names for their interface (or as a session key), and back.
#include "Log4Sequence.h"
#include "nsIPropertyBag.h"
#include "nsIPropertyBag2.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsServiceManagerUtils.h"
#include "webservices/nsHttpdWebservices.h"

namespace {

// The serializer service the category names for an interface; null when
// there is no entry or the service cannot be had.
nsCOMPtr<nsIHttpdWebservicesSerializer> SerializerFor(nsICategoryManager* aCategories,
                                                      const char* aInterfaceName) {
  // Starts as null so that the NS_Free below is harmless when the category has no entry.
  char* contract = nullptr;
  nsCOMPtr<nsIHttpdWebservicesSerializer> serializer;
  if (NS_SUCCEEDED(aCategories->GetCategoryEntry(NS_HTTPDWEBSERVICES_SERIALIZER_CATEGORY,
                                                 aInterfaceName, &contract)) &&
      contract && *contract) {
    serializer = do_GetService(contract);
  }
  NS_Free(contract);
  return serializer;
}

// Tells "no entry" apart from "entry whose service cannot be had", which both come back as null
// from SerializerFor. SerializeObject treats the two differently.
bool HasEntry(nsICategoryManager* aCategories, const char* aInterfaceName) {
  char* contract = nullptr;
  bool found = NS_SUCCEEDED(aCategories->GetCategoryEntry(NS_HTTPDWEBSERVICES_SERIALIZER_CATEGORY,
                                                          aInterfaceName, &contract)) &&
               contract && *contract;
  NS_Free(contract);
  return found;
}

}  // namespace

// Registers the object with the provider under the given interface and writes the resulting key as
// text. ParseObject goes the other way by passing such a key to GetSupports, so both need a
// provider.
nsresult nsHttpdWebservices::StoreAsKey(nsIHttpdWebservicesProvider* aProvider, const nsIID& aIID,
                                        nsISupports* aObject, nsIWritableVariant* aOut) {
  NS_ENSURE_TRUE(aProvider, NS_ERROR_UNEXPECTED);
  nsAutoCString key;
  nsresult rv = aProvider->RegisterSupports(aObject, aIID, key);
  NS_ENSURE_SUCCESS(rv, rv);
  return aOut->SetAsAUTF8String(key);
}

// With an IID, the serializer of that interface is looked up directly. Without one, the category
// is searched for an interface the object supports. Either way a session key is the last resort,
// and a serializer that fails ends the call with its error instead of falling back to a key.
NS_IMETHODIMP nsHttpdWebservices::SerializeObject(nsIHttpdWebservicesProvider* aProvider,
                                                  const nsIID* aIID, nsISupports* aObject,
                                                  nsIWritableVariant* aOut) {
  NS_ENSURE_ARG_POINTER(aOut);
  NS_ENSURE_TRUE(mInterfaceInfoManager, NS_ERROR_NOT_INITIALIZED);
  // A null object (a null element of a collection) is written as null.
  if (!aObject) return aOut->SetAsEmpty();

  if (aIID) {
    char* name = nullptr;
    nsresult rv = mInterfaceInfoManager->GetNameForIID(aIID, &name);
    NS_ENSURE_SUCCESS(rv, rv);
    const bool hasEntry = HasEntry(mCategoryManager, name);
    nsCOMPtr<nsIHttpdWebservicesSerializer> serializer = SerializerFor(mCategoryManager, name);
    NS_Free(name);
    if (serializer) {
      rv = serializer->Serialize(this, aProvider, *aIID, aObject, aOut);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    // Bags and variants are passed on as values only if the category says nothing about the
    // interface. With an entry whose service is unavailable, the object goes out as a key instead.
    // The bag is tried first, so an object that is both leaves as a bag.
    if (!hasEntry) {
      if (nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(aObject)) {
        rv = aOut->SetAsInterface(NS_GET_IID(nsIPropertyBag), bag);
        NS_ENSURE_SUCCESS(rv, rv);
        return NS_OK;
      }
      if (nsCOMPtr<nsIVariant> value = do_QueryInterface(aObject)) {
        rv = aOut->SetFromVariant(value);
        NS_ENSURE_SUCCESS(rv, rv);
        return NS_OK;
      }
    }
    rv = StoreAsKey(aProvider, *aIID, aObject, aOut);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }

  // Entry names are interface names. The first one that is known, that the object answers to and
  // that has a serializer wins, so for an object with several matching interfaces the enumeration
  // order decides.
  nsCOMPtr<nsISimpleEnumerator> entries;
  nsresult rv = mCategoryManager->EnumerateCategory(NS_HTTPDWEBSERVICES_SERIALIZER_CATEGORY,
                                                    getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(item)))) break;
    nsCOMPtr<nsISupportsCString> entry = do_QueryInterface(item);
    if (!entry) {
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                         "Category entry not an nsISupportsCString!");
      continue;
    }
    nsAutoCString name;
    entry->GetData(name);
    nsIID* iid = nullptr;
    if (NS_FAILED(mInterfaceInfoManager->GetIIDForName(name.get(), &iid)) || !iid) continue;
    // Copied before the free, because wanted is still needed for the query and the serializer.
    const nsIID wanted = *iid;
    NS_Free(iid);
    nsCOMPtr<nsISupports> typed;
    if (NS_FAILED(aObject->QueryInterface(wanted, getter_AddRefs(typed))) || !typed) continue;
    nsCOMPtr<nsIHttpdWebservicesSerializer> serializer =
        SerializerFor(mCategoryManager, name.get());
    if (!serializer) continue;
    // Passes typed and not aObject, so the serializer receives the pointer that belongs to the
    // wanted interface.
    rv = serializer->Serialize(this, aProvider, wanted, typed, aOut);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  // Reached when no entry fits or GetNext fails; with no better interface known, the key is
  // registered under nsISupports.
  rv = StoreAsKey(aProvider, NS_GET_IID(nsISupports), aObject, aOut);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Success with a null *aOut means a null object: a null or empty value, or an empty key. A
// non-null result carries a reference that the caller must release.
NS_IMETHODIMP nsHttpdWebservices::ParseObject(nsIHttpdWebservicesProvider* aProvider,
                                              nsIVariant* aValue, const nsIID& aIID,
                                              nsISupports** aOut) {
  NS_ENSURE_ARG_POINTER(aOut);
  *aOut = nullptr;
  NS_ENSURE_TRUE(mInterfaceInfoManager, NS_ERROR_NOT_INITIALIZED);
  if (!aValue) return NS_OK;
  // A parameter declared as nsIVariant wants the argument itself, so nothing is converted and only
  // a reference is added.
  if (aIID.Equals(NS_GET_IID(nsIVariant))) {
    *aOut = aValue;
    aValue->AddRef();
    return NS_OK;
  }
  nsresult rv = NS_OK;
  // Bags arrive as objects inside the variant, so neither serializer nor session key is consulted.
  // A variant holding a null object is refused here, unlike the empty values further down.
  if (aIID.Equals(NS_GET_IID(nsIPropertyBag)) || aIID.Equals(NS_GET_IID(nsIPropertyBag2))) {
    nsCOMPtr<nsISupports> held;
    rv = aValue->GetAsISupports(getter_AddRefs(held));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(held, NS_ERROR_INVALID_ARG);
    rv = held->QueryInterface(aIID, reinterpret_cast<void**>(aOut));
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }

  char* name = nullptr;
  rv = mInterfaceInfoManager->GetNameForIID(&aIID, &name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIHttpdWebservicesSerializer> serializer = SerializerFor(mCategoryManager, name);
  NS_Free(name);
  nsCOMPtr<nsISupports> parsed;
  if (serializer) {
    rv = serializer->Parse(this, aProvider, aValue, aIID, getter_AddRefs(parsed));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Also entered when a serializer succeeds but yields no object, so such a value is still tried
  // as a session key.
  if (!parsed) {
    uint16_t type = 0;
    rv = aValue->GetDataType(&type);
    NS_ENSURE_SUCCESS(rv, rv);
    if (type == nsIDataType::VTYPE_EMPTY) return NS_OK;
    nsAutoCString key;
    rv = aValue->GetAsACString(key);
    NS_ENSURE_SUCCESS(rv, rv);
    if (key.IsEmpty()) return NS_OK;
    NS_ENSURE_TRUE(aProvider, NS_ERROR_UNEXPECTED);
    rv = aProvider->GetSupports(key, getter_AddRefs(parsed));
    NS_ENSURE_SUCCESS(rv, rv);
    // A nonempty key that leads to no object is an error, so a mistyped key does not silently
    // become a null argument.
    NS_ENSURE_TRUE(parsed, NS_ERROR_INVALID_ARG);
  }
  // Objects from a serializer and from the session both pass through this query, so the caller
  // gets a pointer of the requested interface or an error.
  rv = parsed->QueryInterface(aIID, reinterpret_cast<void**>(aOut));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
