// The display-output adapter an operation works on, looked up afresh for
// every call so that a change of the device's outputs takes effect at once.
#ifndef DEVICESETTINGS_DISPLAY_DISPLAYADAPTERLOOKUP_H
#define DEVICESETTINGS_DISPLAY_DISPLAYADAPTERLOOKUP_H

#include "nsCOMPtr.h"
#include "nsISystemAdapterDisplayOutput.h"

namespace vemto::devicesettings {

// The first display output, or the output that its successor query names.
// NS_ERROR_UNEXPECTED without a system manager, NS_ERROR_FAILURE without a
// list of outputs, the list's own failure for its first element.
nsresult GetDisplayAdapter(nsISystemAdapterDisplayOutput** aAdapter);

}  // namespace vemto::devicesettings

#endif
