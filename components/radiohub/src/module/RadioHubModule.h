// The module descriptor of libradiohub, for the tests that load the
// module's classes in their own process.
#ifndef RADIOHUB_MODULE_RADIOHUBMODULE_H
#define RADIOHUB_MODULE_RADIOHUBMODULE_H

#include "mozilla/Module.h"

namespace vemto::radiohub {

extern const mozilla::Module kModule;

}  // namespace vemto::radiohub

#endif
