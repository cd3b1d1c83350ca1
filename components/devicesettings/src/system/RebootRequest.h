// The device's restart on request: the reboot-counter tool takes one off
// the boot-loop counter, and the platform restarts the device 2000 ms later.
#ifndef DEVICESETTINGS_SYSTEM_REBOOTREQUEST_H
#define DEVICESETTINGS_SYSTEM_REBOOTREQUEST_H

#include "nsILog4Logger.h"
#include "nscore.h"

namespace vemto::devicesettings {

// NS_OK once the restart is scheduled (or already pending: a request made
// while one is pending does nothing, so that callers cannot wear the
// counter down); the restart service's lookup failure otherwise, with
// nothing run.
nsresult RequestReboot(nsILog4Logger* aLogger);

}  // namespace vemto::devicesettings

#endif
