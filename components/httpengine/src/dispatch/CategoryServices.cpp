/*
 * Reads a category through the category manager and turns its entries into names, a joined list or
 * services. CategoryEntryNames does the enumeration for the two functions after it, while
 * GetCategoryService looks up a single entry directly. Contract strings come back from the manager
 * as allocated memory, which the code here frees once the service has been asked for.
 */
#include "dispatch/CategoryServices.h"

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

namespace vemto::httpengine {

nsresult CategoryEntryNames(nsICategoryManager* aCategories, const char* aCategory,
                            std::vector<nsCString>& aNames) {
  NS_ENSURE_ARG_POINTER(aCategories);
  nsCOMPtr<nsISimpleEnumerator> entries;
  nsresult rv = aCategories->EnumerateCategory(aCategory, getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  bool more = false;
  // A failing HasMoreElements ends the loop like a normal end, so the names read so far are
  // returned as a success; a failing GetNext fails the call.
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    rv = entries->GetNext(getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    if (!name) {
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("debug");
      LOG4_WARN(logger, "Category entry not an nsISupportsCString!");
      continue;
    }
    nsCString entry;
    rv = name->GetData(entry);
    NS_ENSURE_SUCCESS(rv, rv);
    // Names are appended and the vector is not cleared first, so a caller that wants only this
    // category passes an empty one.
    aNames.push_back(std::move(entry));
  }
  return NS_OK;
}

nsresult JoinedCategoryEntryNames(nsICategoryManager* aCategories, const char* aCategory,
                                  nsACString& aJoined) {
  aJoined.Truncate();
  std::vector<nsCString> names;
  nsresult rv = CategoryEntryNames(aCategories, aCategory, names);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsCString& name : names) {
    if (!aJoined.IsEmpty()) aJoined.Append(',');
    aJoined.Append(name);
  }
  return NS_OK;
}

nsresult MakeCategoryServices(nsICategoryManager* aCategories, const char* aCategory) {
  std::vector<nsCString> names;
  nsresult rv = CategoryEntryNames(aCategories, aCategory, names);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsCString& name : names) {
    char* contract = nullptr;
    rv = aCategories->GetCategoryEntry(aCategory, name.get(), &contract);
    // An entry that was listed but can no longer be looked up ends the loop, and the entries after
    // it are not started.
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISupports> service = do_GetService(contract);
    free(contract);
  }
  return NS_OK;
}

nsresult GetCategoryService(nsICategoryManager* aCategories, const char* aCategory,
                            const char* aEntry, const nsIID& aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aCategories);
  char* contract = nullptr;
  if (NS_FAILED(aCategories->GetCategoryEntry(aCategory, aEntry, &contract)) || !contract) {
    return NS_OK;
  }
  nsCOMPtr<nsISupports> service = do_GetService(contract);
  free(contract);
  // The result of QueryInterface is dropped and NS_OK returned, so callers must test the pointer,
  // not the return code.
  if (service) service->QueryInterface(aIID, aResult);
  return NS_OK;
}

}  // namespace vemto::httpengine
