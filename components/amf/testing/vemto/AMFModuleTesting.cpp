/*
 * Drives the module's own load and unload hooks directly, registering its classes in between.
 */
#include "vemto/AMFModuleTesting.h"

#include "module/nsAMFModule.h"
#include "vemto/ComponentRegistry.h"

namespace vemto::test {

nsresult LoadAMFModule() {
  nsresult rv = amf::kModule.loadProc();
  if (NS_FAILED(rv)) return rv;
  rv = core::RegisterModule(&amf::kModule);
  // The caller owes no unload after a failure, so the load is undone here.
  if (NS_FAILED(rv)) amf::kModule.unloadProc();
  return rv;
}

void UnloadAMFModule() { amf::kModule.unloadProc(); }

}  // namespace vemto::test
