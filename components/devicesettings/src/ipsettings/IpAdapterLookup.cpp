/*
 * Finds the one adapter that an IP area or the name-server settings work on. The kind picks the
 * list asked of the system manager, the list's first element must answer the kind's interface, and
 * a successor that answers it too takes its place. Nothing is cached between calls.
 */
#include "ipsettings/IpAdapterLookup.h"

#include "nsCOMPtr.h"
#include "nsIArray.h"
#include "nsISystemAdapterLAN.h"
#include "nsISystemAdapterWLAN.h"
#include "nsISystemAdapterWWAN.h"
#include "nsISystemManager.h"
#include "nsServiceManagerUtils.h"
#include "vemto/FailureCodes.h"

namespace vemto::devicesettings {

namespace {

// The interface an adapter of the kind must answer.
const nsIID& KindIID(IpAdapterKind aKind) {
  switch (aKind) {
    case IpAdapterKind::Lan:
      return NS_GET_IID(nsISystemAdapterLAN);
    case IpAdapterKind::Wlan:
      return NS_GET_IID(nsISystemAdapterWLAN);
    case IpAdapterKind::Wwan:
      return NS_GET_IID(nsISystemAdapterWWAN);
    // Name servers may come from either list, so only the general IP interface is asked of their
    // adapter.
    case IpAdapterKind::Dns:
      break;
  }
  return NS_GET_IID(nsISystemAdapterIP);
}

}  // namespace

nsresult GetIpAdapter(IpAdapterKind aKind, nsISystemAdapterIP** aAdapter) {
  *aAdapter = nullptr;
  nsCOMPtr<nsISystemManager> system = do_GetService(NS_SYSTEMMANAGER_CONTRACTID);
  if (!system) return NS_ERROR_UNEXPECTED;
  const nsIID& listed =
      aKind == IpAdapterKind::Dns ? NS_GET_IID(nsISystemAdapterLAN) : KindIID(aKind);
  nsCOMPtr<nsIArray> adapters;
  nsresult rv = system->GetAdaptersByIId(listed, getter_AddRefs(adapters));
  // A list that could not be read is no "no adapter": the call fails
  // rather than decide from another list.
  if (rv == NS_ERROR_RESOURCES_SPENT || rv == NS_ERROR_STATE_UNREADABLE) return rv;
  // Only a null list leads to the fallback: an empty wired list is kept, and reading its element 0
  // decides the answer.
  if (!adapters && aKind == IpAdapterKind::Dns)
    system->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterIP), getter_AddRefs(adapters));
  if (!adapters) return NS_ERROR_FAILURE;

  const nsIID& wanted = KindIID(aKind);
  nsCOMPtr<nsISupports> first;
  rv = adapters->QueryElementAt(0, wanted, getter_AddRefs(first));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISystemAdapterIP> adapter = do_QueryInterface(first);
  if (!adapter) return NS_ERROR_NO_INTERFACE;
  // One step only: the successor's own successor is not asked. For Lan, a successor without the
  // wired interface is passed over and the first adapter stays.
  nsCOMPtr<nsISystemAdapterIP> successor;
  if (NS_SUCCEEDED(adapter->GetSuccessor(getter_AddRefs(successor))) && successor) {
    nsCOMPtr<nsISupports> ofKind;
    if (NS_SUCCEEDED(successor->QueryInterface(wanted, getter_AddRefs(ofKind))))
      adapter = successor;
  }
  adapter.forget(aAdapter);
  return NS_OK;
}

}  // namespace vemto::devicesettings
