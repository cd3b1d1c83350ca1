// The symbol by which the host finds this module. It is compiled into the
// module only, so that test programs can link several components' objects.
#include "module/ScrollerModule.h"

NSMODULE_DEFN(scroller) = &vemto::scroller::kModule;
