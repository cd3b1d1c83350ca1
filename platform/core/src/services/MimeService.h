// The content-type table behind both MIME services ("@mozilla.org/mime;1"
// of the host and "@vemto/mimeservice;1" of the platform): one class, two
// registrations.
#ifndef VEMTO_MIMESERVICE_H
#define VEMTO_MIMESERVICE_H

#include "nsID.h"
#include "nscore.h"

class nsISupports;

namespace vemto::mime {

// A new service object over the built-in table and the device's
// /etc/mime.types (read once per object).
nsresult CreateMimeService(nsISupports* outer, const nsIID& iid, void** result);

}  // namespace vemto::mime

#endif
