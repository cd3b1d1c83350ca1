// Mount-point records name the device's own directories ("file:///data/www/");
// off the device they lie under the device root, like every fixed device
// path. This is the one place that maps them.
#ifndef IO_MANAGER_DEVICEFILEURL_H
#define IO_MANAGER_DEVICEFILEURL_H

#include "nsString.h"

namespace vemto::webserver {

// A "file:" URL with its path under the device root; any other text as it is.
nsCString DeviceFileURL(const nsACString& aSpec);
nsString DeviceFileURL(const nsAString& aSpec);

}  // namespace vemto::webserver

#endif
