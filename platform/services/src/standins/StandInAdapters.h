// The adapters of the system manager that stand in for the device's
// hardware: display outputs, audio connectors, wired, wireless and mobile
// network adapters, DVB receivers, AV capture inputs and serial lines. Each
// kind's adapters are the entries of its state file (StandInStore.h).
#ifndef VEMTO_STANDINADAPTERS_H
#define VEMTO_STANDINADAPTERS_H

#include <string>

#include "nsID.h"
#include "nsString.h"

class nsIArray;

namespace vemto::standin {

// The kind whose adapters answer `iid`, or null when no stand-in does.
const char* KindOf(const nsIID& iid);

// The kind's adapters whose "type", "name" and "location" equal the texts
// (an empty text matches all), each queried to `iid`. No file: an empty
// list; a file asking for no list: NS_ERROR_FAILURE and null.
nsresult ListAdapters(const nsIID& iid, const nsACString& type, const nsACString& name,
                      const nsACString& location, nsIArray** result);

}  // namespace vemto::standin

#endif
