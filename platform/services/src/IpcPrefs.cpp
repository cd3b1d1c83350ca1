// The inter-process preference service. With a single host process it is
// the host's preference service itself: one store, whichever door is used.
// The two-process mode puts a socket behind this contract instead.
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/BuiltinClasses.h"

namespace {

constexpr nsCID kIpcPrefsCID = NS_IPCPREFS_CID;

nsresult IpcPrefsConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupports> service = do_GetService("@mozilla.org/preferences-service;1", &rv);
  if (NS_FAILED(rv)) return NS_ERROR_NOT_INITIALIZED;
  return service->QueryInterface(iid, result);
}

}  // namespace

VEMTO_BUILTIN_CLASS(kIpcPrefsCID, NS_IPCPREFS_CONTRACTID, IpcPrefsConstructor);
