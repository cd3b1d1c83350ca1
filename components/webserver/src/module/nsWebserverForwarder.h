// The server service as the player process sees it when the server runs in
// the web-server process: each of nsIWebserver's methods is run there by
// the service's instance and answered here (within 5 s, else
// NS_ERROR_NOT_AVAILABLE, as when that process is gone).
#ifndef NSWEBSERVERFORWARDER_H
#define NSWEBSERVERFORWARDER_H

#include "nsID.h"
#include "nscore.h"

namespace vemto::webserver {

// Registers and unregisters the forwarding object for (the server's
// contract, nsIWebserver) with the platform's proxy.
nsresult RegisterWebserverForwarder();
void UnregisterWebserverForwarder();

}  // namespace vemto::webserver

#endif
