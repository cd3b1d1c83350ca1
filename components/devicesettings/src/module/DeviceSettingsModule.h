// The module descriptor of libdevicesettings, for the tests that load the
// module's classes in their own process.
#ifndef DEVICESETTINGS_MODULE_DEVICESETTINGSMODULE_H
#define DEVICESETTINGS_MODULE_DEVICESETTINGSMODULE_H

#include "mozilla/Module.h"

namespace vemto::devicesettings {

extern const mozilla::Module kModule;

}  // namespace vemto::devicesettings

#endif
