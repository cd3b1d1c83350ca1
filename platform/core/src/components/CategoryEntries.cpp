/*
 * Reads a whole category from the category manager into a vector of name and value pairs. Names
 * come from an enumerator and each value from a separate lookup, so the category may change in
 * between.
 */
#include "vemto/CategoryEntries.h"

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/FailureCodes.h"

namespace vemto {

nsresult GetCategoryEntries(const char* aCategory, std::vector<CategoryEntry>& aEntries) {
  aEntries.clear();
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1", &rv);
  if (NS_FAILED(rv)) return rv;
  if (!categories) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsISimpleEnumerator> names;
  rv = categories->EnumerateCategory(aCategory, getter_AddRefs(names));
  if (NS_FAILED(rv)) return rv;

  // Gathered in a local vector, so an error part-way leaves aEntries empty instead of half filled.
  std::vector<CategoryEntry> entries;
  bool more = false;
  while (NS_SUCCEEDED(names->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    // A failed fetch ends the loop but keeps what was read so far, whereas a failed name or value
    // read fails the call.
    if (NS_FAILED(names->GetNext(getter_AddRefs(element)))) break;
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    if (!name) continue;  // the category manager names its entries as strings
    nsAutoCString text;
    rv = name->GetData(text);
    if (NS_FAILED(rv)) return rv;
    char* value = nullptr;
    rv = categories->GetCategoryEntry(aCategory, text.get(), &value);
    if (rv == NS_ERROR_NO_ENTRY) continue;  // deleted since the enumeration
    if (NS_FAILED(rv)) return rv;
    entries.push_back(CategoryEntry{std::string(text.get(), text.Length()), value ? value : ""});
    // The lookup allocated this string for us, and the entry already has its own copy.
    NS_Free(value);
  }
  aEntries = std::move(entries);
  return NS_OK;
}

}  // namespace vemto
