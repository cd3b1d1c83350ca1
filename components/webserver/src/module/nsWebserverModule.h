// The module descriptor of libnetserver, for the tests that register the
// module's classes in their own process.
#ifndef WEBSERVER_MODULE_NSWEBSERVERMODULE_H
#define WEBSERVER_MODULE_NSWEBSERVERMODULE_H

#include "mozilla/Module.h"

namespace vemto::webserver {

extern const mozilla::Module kModule;

}  // namespace vemto::webserver

#endif
