// The module descriptor of libactionformat, for the tests that register the
// module's classes in their own process.
#ifndef AMF_MODULE_NSAMFMODULE_H
#define AMF_MODULE_NSAMFMODULE_H

#include "mozilla/Module.h"

namespace vemto::amf {

extern const mozilla::Module kModule;

}  // namespace vemto::amf

#endif
