// A listing handed out as it is read: the enumerator asks its source for
// one child at a time, so what a listing holds at once does not grow with
// the number of children a directory has.
#ifndef IO_ENTRY_LAZYCHILDREN_H
#define IO_ENTRY_LAZYCHILDREN_H

#include <functional>

#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "nsIWebserverIOEntry.h"
#include "nsString.h"

namespace vemto::webserver {

// Sets `aItem` to the next child, or leaves it null at the end; a failure
// ends the listing (the enumerator answers it from GetNext).
using ChildSource = std::function<nsresult(nsCOMPtr<nsISupports>& aItem)>;

nsresult NewLazyChildren(ChildSource aSource, nsISimpleEnumerator** aChildren);

// The listing's next item, null at its end; a read that fails part-way is
// the listing's failure, as one at its start is.
nsresult NextChild(nsISimpleEnumerator* aChildren, nsCOMPtr<nsISupports>& aItem);

// The items ChildListings.h names: a child's name (nsISupportsString), and
// its entry (an nsIProperty named by the child).
nsresult NameItem(const nsAString& aName, nsCOMPtr<nsISupports>& aItem);
nsresult EntryItem(const nsAString& aName, nsIWebserverIOEntry* aEntry,
                   nsCOMPtr<nsISupports>& aItem);

}  // namespace vemto::webserver

#endif
