// The module descriptor of libwidgetpkg, for the tests that register the
// module's classes in their own process.
#ifndef WIDGETPKG_MODULE_NSWGTMODULE_H
#define WIDGETPKG_MODULE_NSWGTMODULE_H

#include "mozilla/Module.h"

namespace vemto::widgetpkg {

extern const mozilla::Module kModule;

}  // namespace vemto::widgetpkg

#endif
