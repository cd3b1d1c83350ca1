/*
 * Finds the display output to work on by asking the system manager for its display-output
 * adapters, taking the first and then preferring that one's successor.
 */
#include "display/DisplayAdapterLookup.h"

#include "Log4Sequence.h"
#include "nsIArray.h"
#include "nsISystemManager.h"
#include "nsServiceManagerUtils.h"

namespace vemto::devicesettings {

nsresult GetDisplayAdapter(nsISystemAdapterDisplayOutput** aAdapter) {
  *aAdapter = nullptr;
  nsCOMPtr<nsISystemManager> system = do_GetService(NS_SYSTEMMANAGER_CONTRACTID);
  NS_ENSURE_TRUE(system, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIArray> adapters;
  // A list that could not be read is no "no adapter": the call fails.
  nsresult rv =
      system->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterDisplayOutput), getter_AddRefs(adapters));
  if (NS_FAILED(rv)) return rv;
  if (!adapters) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISystemAdapterDisplayOutput> adapter;
  // The list's length is not tested: element 0 is simply asked for, and a failure to get it is the
  // result.
  rv = adapters->QueryElementAt(0, NS_GET_IID(nsISystemAdapterDisplayOutput),
                                getter_AddRefs(adapter));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISystemAdapterDisplayOutput> successor;
  // A failed or null successor query is no error and keeps the first output. Only one step is
  // followed; the successor is not asked for its own.
  if (NS_SUCCEEDED(adapter->GetSuccessor(getter_AddRefs(successor))) && successor)
    adapter = successor;
  adapter.forget(aAdapter);
  return NS_OK;
}

}  // namespace vemto::devicesettings
