// The self-test of the settings areas: each area's values are read and
// written back through its own getters and setters, and what fails is
// logged on "ui". Secrets are read as their masks, which written back keep
// them.
#ifndef DEVICESETTINGS_SERVICE_SELFTEST_H
#define DEVICESETTINGS_SERVICE_SELFTEST_H

#include "nsILog4Logger.h"
#include "uiIService.h"

namespace vemto::devicesettings {

// Runs every area the root service holds, in its order; never fails.
void RunSelfTest(uiIService* aService, nsILog4Logger* aLogger);

}  // namespace vemto::devicesettings

#endif
