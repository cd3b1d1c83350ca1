// The XML bodies of PROPFIND and PROPPATCH, read into the properties they
// name. Each runs its DOM work on the main thread and may be called from
// any thread.
#ifndef HTTPENGINE_WEBDAV_PROPERTYXML_H
#define HTTPENGINE_WEBDAV_PROPERTYXML_H

#include <vector>

#include "nsIInputStream.h"
#include "webdav/PropertyTable.h"

namespace vemto::httpengine {

// A "propfind" body: `allprop` when it asks for every property (later
// children are then not read), else the properties of its "prop" elements
// in document order; neither leaves both empty. NS_ERROR_FAILURE for a body
// that is not well formed or whose root is not "propfind" in "DAV:".
nsresult ParsePropfind(nsIInputStream* body, std::vector<WantedProperty>& wanted, bool& allprop);

// A "propertyupdate" body: the properties of its "set" and "remove"
// elements, in document order. NS_ERROR_FAILURE for a body that is not well
// formed, has another root, or asks for allprop.
nsresult ParsePropertyUpdate(nsIInputStream* body, std::vector<WantedProperty>& wanted);

}  // namespace vemto::httpengine

#endif
