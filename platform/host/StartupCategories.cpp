/*
 * Starts the components listed under a category, one after another in the order the entries are
 * given, and tells each observer among them the topic. A failed entry does not hold back those
 * after it.
 */
#include "StartupCategories.h"

#include <cstdio>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "vemto/CategoryEntries.h"

namespace vemto::host {

void RunStartupCategory(const char* category, const char* topic) {
  std::vector<vemto::CategoryEntry> entries;
  // A category that can't be read ends the call without a report.
  if (NS_FAILED(vemto::GetCategoryEntries(category, entries))) return;
  for (const vemto::CategoryEntry& entry : entries) {
    const std::string& value = entry.value;
    static const std::string kServicePrefix = "service,";
    // "service,abc" gets the service "abc"; without the prefix the whole value is the contract.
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
                   category, entry.name.c_str(), contract.c_str(), rv);
      continue;
    }
    // `object` is released after each round, so an instance lives on only if something else took a
    // reference.
    if (nsCOMPtr<nsIObserver> observer = do_QueryInterface(object))
      observer->Observe(nullptr, topic, nullptr);
  }
}

}  // namespace vemto::host
