// The page that shows a start page the HTML viewer cannot show itself: one
// frame over the whole window.
#ifndef WIDGETPKG_LOADER_WRAPPERPAGE_H
#define WIDGETPKG_LOADER_WRAPPERPAGE_H

#include "nsString.h"

namespace vemto::widgetpkg {

// The page around `aAddress` (escaped for an attribute value here), UTF-8,
// without a final line feed.
nsCString WrapperPage(const nsACString& aAddress);

}  // namespace vemto::widgetpkg

#endif
