// The server core's identity objects for the tests of the components that
// meet them at run time (the engine's calls, scripts and proxy), without
// the server core's module: a user's password context, and the session and
// context manager classes registered under their contracts.
#ifndef VEMTO_WEBSERVERIDENTITIES_H
#define VEMTO_WEBSERVERIDENTITIES_H

#include "nsCOMPtr.h"
#include "nsIWebserverPasswordContext.h"

namespace vemto::test {

// A fresh, initialised password context; null when it cannot start.
nsCOMPtr<nsIWebserverPasswordContext> NewPasswordContext();

// Registers the session manager and one context manager for the process.
nsresult RegisterIdentityClasses();

}  // namespace vemto::test

#endif
