// The two listings every storage provider answers for a directory: the
// children's names (as nsISupportsString), and their entries (as
// nsIProperty items named by the children's names). A provider supplies
// the walk over its children; these build what it answers.
#ifndef IO_ENTRY_CHILDLISTINGS_H
#define IO_ENTRY_CHILDLISTINGS_H

#include <functional>

#include "nsISimpleEnumerator.h"
#include "nsIWebserverIOEntry.h"
#include "nsString.h"

namespace vemto::webserver {

using NameSink = std::function<nsresult(const nsAString& aName)>;
using EntrySink = std::function<nsresult(const nsAString& aName, nsIWebserverIOEntry* aEntry)>;

// Runs the walk, which hands each child to the sink; the first failure of
// either ends the listing and is answered.
nsresult ListChildNames(const std::function<nsresult(const NameSink&)>& walk,
                        nsISimpleEnumerator** names);
nsresult ListChildEntries(const std::function<nsresult(const EntrySink&)>& walk,
                          nsISimpleEnumerator** entries);

}  // namespace vemto::webserver

#endif
