/*
 * Walks the method-provider category and appends each entry name to the caller's vector, stopping
 * at the first element or name that cannot be read. Names appended before such a failure stay in
 * the vector.
 */
#include "dispatch/MethodProviderEntries.h"

#include "Log4Sequence.h"
#include "nsIHttpdMethodProvider.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"

namespace vemto::httpengine {

nsresult MethodProviderEntries(nsICategoryManager* categories, std::vector<nsCString>& methods) {
  nsCOMPtr<nsISimpleEnumerator> entries;
  nsresult rv =
      categories->EnumerateCategory(NS_HTTPD_METHOD_PROVIDERS_CATEGORY, getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  bool more = false;
  // A failure of HasMoreElements is taken as the end of the list, not as an error.
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    rv = entries->GetNext(getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    if (!name) {
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("debug");
      LOG4_WARN(logger, "Category entry not an nsISupportsCString!");
      // One odd element does not hide the methods that follow it.
      continue;
    }
    nsCString method;
    rv = name->GetData(method);
    NS_ENSURE_SUCCESS(rv, rv);
    methods.push_back(std::move(method));
  }
  return NS_OK;
}

}  // namespace vemto::httpengine
