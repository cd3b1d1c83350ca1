/*
 * Builds a directory's listing in full before handing it out: the provider's walk pushes each
 * child into a sink, which fills an array of names or a property bag of entries, and the caller
 * gets an enumerator over that container.
 */
#include "io/entry/ChildListings.h"

#include "Log4Sequence.h"
#include "io/entry/LazyChildren.h"
#include "nsComponentManagerUtils.h"
#include "nsIMutableArray.h"
#include "nsIPropertyBag.h"
#include "nsISupportsPrimitives.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"

namespace vemto::webserver {

nsresult ListChildNames(const std::function<nsresult(const NameSink&)>& walk,
                        nsISimpleEnumerator** names) {
  NS_ENSURE_ARG_POINTER(names);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_ARRAY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The sink refers to this function's locals, so a walk may call it only until it returns.
  rv = walk([&](const nsAString& aName) {
    nsCOMPtr<nsISupports> name;
    nsresult rv = NameItem(aName, name);
    NS_ENSURE_SUCCESS(rv, rv);
    return array->AppendElement(name, false);
  });
  // A walk that fails part-way leaves `names` unset; the children gathered so far are dropped with
  // the array.
  NS_ENSURE_SUCCESS(rv, rv);
  return array->Enumerate(names);
}

nsresult ListChildEntries(const std::function<nsresult(const EntrySink&)>& walk,
                          nsISimpleEnumerator** entries) {
  NS_ENSURE_ARG_POINTER(entries);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritablePropertyBag2> bag =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = walk([&](const nsAString& aName, nsIWebserverIOEntry* aEntry) {
    NS_ENSURE_TRUE(aEntry, NS_ERROR_UNEXPECTED);
    return bag->SetPropertyAsInterface(aName, aEntry);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  // The enumerator belongs to nsIPropertyBag, not to the writable interface the sink fills.
  nsCOMPtr<nsIPropertyBag> properties = do_QueryInterface(bag, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return properties->GetEnumerator(entries);
}

}  // namespace vemto::webserver
