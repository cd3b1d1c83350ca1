#include "StartupCategories.h"

#include <cstdio>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIObserver.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

namespace vemto::host {

namespace {

std::vector<std::string> EntryNames(nsICategoryManager* cats, const char* category) {
  std::vector<std::string> names;
  nsCOMPtr<nsISimpleEnumerator> e;
  if (NS_FAILED(cats->EnumerateCategory(category, getter_AddRefs(e)))) return names;
  bool more = false;
  while (NS_SUCCEEDED(e->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    if (NS_FAILED(e->GetNext(getter_AddRefs(item)))) break;
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(item);
    nsAutoCString text;
    if (name && NS_SUCCEEDED(name->GetData(text))) names.emplace_back(text.get());
  }
  return names;
}

}  // namespace

void RunStartupCategory(const char* category, const char* topic) {
  nsCOMPtr<nsICategoryManager> cats = do_GetService("@mozilla.org/categorymanager;1");
  if (!cats) return;
  for (const std::string& entry : EntryNames(cats, category)) {
    char* rawValue = nullptr;
    if (NS_FAILED(cats->GetCategoryEntry(category, entry.c_str(), &rawValue))) continue;
    std::string value = rawValue;
    NS_Free(rawValue);

    static const std::string kServicePrefix = "service,";
    bool asService = value.rfind(kServicePrefix, 0) == 0;
    std::string contract = asService ? value.substr(kServicePrefix.size()) : value;
    nsresult rv;
    nsCOMPtr<nsISupports> object;
    if (asService)
      object = do_GetService(contract.c_str(), &rv);
    else
      object = do_CreateInstance(contract.c_str(), &rv);
    if (!object) {
      std::fprintf(stderr, "vemto-host: %s entry '%s' (%s) could not be created: 0x%08x\n",
                   category, entry.c_str(), contract.c_str(), rv);
      continue;
    }
    if (nsCOMPtr<nsIObserver> observer = do_QueryInterface(object))
      observer->Observe(nullptr, topic, nullptr);
  }
}

}  // namespace vemto::host
