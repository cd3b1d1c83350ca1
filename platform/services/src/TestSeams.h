// What the services' test support library (services/testing/) reaches inside
// the library: exported only where the tests are built (vemto/TestSeam.h).
#ifndef VEMTO_SERVICESTESTSEAMS_H
#define VEMTO_SERVICESTESTSEAMS_H

#include <optional>
#include <vector>

#include "SystemManagerAdapters.h"
#include "nsID.h"

class nsISystemAdapterListener;

namespace vemto::services {

// While set, every operation of the password cipher fails.
void SetPasswordCipherFailing(bool fail);

// The IP adapters the system manager hands out in place of the system's;
// nullopt goes back to the system's.
void ScriptSystemAdapters(std::optional<std::vector<sysmgr::AdapterInfo>> adapters);

enum class AdapterChange { Added, Removed, Modified };
// Tells every registered adapter listener, on the calling thread.
void NotifyAdapterListeners(const sysmgr::AdapterInfo& info, AdapterChange change);
bool HasAdapterListener(nsISystemAdapterListener* listener);

// Makes the platform class `cid` answer NS_ERROR_FACTORY_NOT_REGISTERED.
void MarkClassUnavailable(const nsCID& cid, bool unavailable);

}  // namespace vemto::services

#endif
