/*
 * Asks the system manager for the adapters of one interface and returns element 0, logging a line
 * at each step that can end in null.
 */
#include "common/FirstAdapter.h"

#include "Log4Sequence.h"
#include "nsIArray.h"
#include "nsISystemManager.h"
#include "nsServiceManagerUtils.h"

namespace vemto::devicesettings {

nsCOMPtr<nsISupports> FindFirstAdapter(const nsIID& aIID, nsILog4Logger* aLogger,
                                       const FirstAdapterTexts& aTexts) {
  nsCOMPtr<nsISystemManager> system = do_GetService(NS_SYSTEMMANAGER_CONTRACTID);
  if (!system) {
    LOG4_ERROR(aLogger, "GetService nsISystemManager failed");
    return nullptr;
  }
  nsCOMPtr<nsIArray> adapters;
  // Success with a null array counts as a failure too.
  if (NS_FAILED(system->GetAdaptersByIId(aIID, getter_AddRefs(adapters))) || !adapters) {
    LOG4_ERROR(aLogger, "GetAdaptersByIId failed");
    return nullptr;
  }
  uint32_t length = 0;
  // A length that cannot be read is treated like an empty list, with the caller's text at DEBUG.
  if (NS_FAILED(adapters->GetLength(&length)) || length == 0) {
    LOG4_DEBUG(aLogger, "%s", aTexts.noneFound);
    return nullptr;
  }
  nsCOMPtr<nsISupports> adapter;
  if (NS_FAILED(adapters->QueryElementAt(0, aIID, getter_AddRefs(adapter))) || !adapter) {
    LOG4_ERROR(aLogger, "%s", aTexts.queryFailed);
    return nullptr;
  }
  return adapter;
}

}  // namespace vemto::devicesettings
