// The module descriptor of libhttpengine, for the tests that register the
// module's classes in their own process.
#ifndef HTTPENGINE_MODULE_NSHTTPDMODULE_H
#define HTTPENGINE_MODULE_NSHTTPDMODULE_H

#include "mozilla/Module.h"

namespace vemto::httpengine {

extern const mozilla::Module kModule;

}  // namespace vemto::httpengine

#endif
