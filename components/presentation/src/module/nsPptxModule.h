// The module descriptor of libpresentation, for the tests that register the
// module's classes in their own process.
#ifndef PRESENTATION_MODULE_NSPPTXMODULE_H
#define PRESENTATION_MODULE_NSPPTXMODULE_H

#include "mozilla/Module.h"

namespace vemto::presentation {

extern const mozilla::Module kModule;

}  // namespace vemto::presentation

#endif
