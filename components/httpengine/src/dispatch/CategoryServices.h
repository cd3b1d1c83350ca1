// The entries of a category: their names, and making every service they
// name exist, so that each runs its own start-up before the first request
// needs it.
#ifndef HTTPENGINE_DISPATCH_CATEGORYSERVICES_H
#define HTTPENGINE_DISPATCH_CATEGORYSERVICES_H

#include <vector>

#include "nsICategoryManager.h"
#include "nsString.h"

namespace vemto::httpengine {

// The entry names of a category, as the category manager gives them now;
// an element that is not a string is skipped with a warning.
nsresult CategoryEntryNames(nsICategoryManager* aCategories, const char* aCategory,
                            std::vector<nsCString>& aNames);

// The entry names joined with ",": the methods of the method providers'
// category, as an Allow header lists them.
nsresult JoinedCategoryEntryNames(nsICategoryManager* aCategories, const char* aCategory,
                                  nsACString& aJoined);

// Gets each entry's contract as a service once and lets it go; a service
// that cannot be had is not an error here (its first request will tell).
// Fails only when the category's entries cannot be read.
nsresult MakeCategoryServices(nsICategoryManager* aCategories, const char* aCategory);

// The service the category entry names, asked for as aIID; null when there
// is no such entry or the service cannot be had.
nsresult GetCategoryService(nsICategoryManager* aCategories, const char* aCategory,
                            const char* aEntry, const nsIID& aIID, void** aResult);

}  // namespace vemto::httpengine

#endif
