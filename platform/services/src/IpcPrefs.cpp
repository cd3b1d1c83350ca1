// The inter-process preference service. With a single host process it is
// the host's preference service itself: one store, whichever door is used.
// The two-process mode puts a socket behind this contract instead.
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsServiceManagerUtils.h"
#include "vemto/BuiltinClasses.h"

namespace {

constexpr nsCID kIpcPrefsCID = {
    0x6fdcf952, 0x677c, 0x4da4, {0x87, 0x15, 0xd5, 0xc2, 0xc8, 0xf0, 0xdd, 0x70}};

nsresult IpcPrefsConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupports> service = do_GetService("@mozilla.org/preferences-service;1", &rv);
  if (NS_FAILED(rv)) return NS_ERROR_NOT_INITIALIZED;
  return service->QueryInterface(iid, result);
}

}  // namespace

VEMTO_BUILTIN_CLASS(kIpcPrefsCID, "@vemto/ipc/prefs;1", IpcPrefsConstructor);
