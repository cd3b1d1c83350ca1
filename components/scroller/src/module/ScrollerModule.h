// The module descriptor of libscroller, for the tests that load the
// module's classes in their own process.
#ifndef VEMTO_SCROLLER_MODULE_SCROLLERMODULE_H
#define VEMTO_SCROLLER_MODULE_SCROLLERMODULE_H

#include "mozilla/Module.h"

namespace vemto::scroller {

extern const mozilla::Module kModule;

}  // namespace vemto::scroller

#endif
