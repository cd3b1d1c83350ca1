// A child as the storage tree's listings with entries hand it out
// (GetChildEntries of the I/O manager and of every storage provider): an
// nsIProperty named after the child, a directory's name ending with "/",
// whose value holds the child's nsIWebserverIOEntry. Every reader of such a
// listing takes an item apart here, so that they all read it alike.
#ifndef VEMTO_WEBSERVER_LISTEDCHILD_H
#define VEMTO_WEBSERVER_LISTEDCHILD_H

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsIProperty.h"
#include "nsIVariant.h"
#include "nsIWebserverIOEntry.h"
#include "nsString.h"

namespace vemto::webserver {

// The item's name, and the item as a property (`aChild`), for
// ListedChildEntry: a reader that leaves a child out by its name reads no
// more of it.
inline nsresult ListedChildName(nsISupports* aItem, nsCOMPtr<nsIProperty>& aChild,
                                nsAString& aName) {
  nsresult rv = NS_OK;
  aChild = do_QueryInterface(aItem, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return aChild->GetName(aName);
}

// The entry the child's property holds; a failure when it holds none.
inline nsresult ListedChildEntry(nsIProperty* aChild, nsCOMPtr<nsIWebserverIOEntry>& aEntry) {
  NS_ENSURE_ARG_POINTER(aChild);
  nsCOMPtr<nsIVariant> value;
  nsresult rv = aChild->GetValue(getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(value, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISupports> held;
  rv = value->GetAsISupports(getter_AddRefs(held));
  NS_ENSURE_SUCCESS(rv, rv);
  aEntry = do_QueryInterface(held, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace vemto::webserver

#endif
