// The methods that have a provider: the entry names of the method-provider
// category, as the category manager gives them now.
#ifndef HTTPENGINE_DISPATCH_METHODPROVIDERENTRIES_H
#define HTTPENGINE_DISPATCH_METHODPROVIDERENTRIES_H

#include <vector>

#include "nsICategoryManager.h"
#include "nsString.h"

namespace vemto::httpengine {

// An element that is not a string is skipped with a warning.
nsresult MethodProviderEntries(nsICategoryManager* categories, std::vector<nsCString>& methods);

}  // namespace vemto::httpengine

#endif
