// The module descriptor of liblogservice, for the tests that register the
// module's classes in their own process.
#ifndef LOGSERVICE_MODULE_NSLOG4MODULE_H
#define LOGSERVICE_MODULE_NSLOG4MODULE_H

#include "mozilla/Module.h"

namespace vemto::logservice {

extern const mozilla::Module kModule;

}  // namespace vemto::logservice

#endif
