// The XML bodies of PROPFIND and PROPPATCH, read into the properties they
// name. Each reads the whole body on the calling thread, then runs its DOM
// work on the main thread; may be called from any thread.
#ifndef HTTPENGINE_WEBDAV_PROPERTYXML_H
#define HTTPENGINE_WEBDAV_PROPERTYXML_H

#include <cstdint>
#include <vector>

#include "nsIInputStream.h"
#include "webdav/PropertyTable.h"

namespace vemto::httpengine {

// What a "propfind" body asks for.
enum class PropfindAsk : uint8_t {
  Named,  // the properties of its "prop" elements
  All,    // "allprop": every property with its value
  Names,  // "propname": the names of the properties each entry has
};

// A "propfind" body: `ask` says what it wants; for Named, `wanted` holds
// the properties of its "prop" elements in document order (allprop or
// propname ends the reading and leaves `wanted` empty). NS_ERROR_FAILURE for
// a body that is not well formed or whose root is not "propfind" in "DAV:".
nsresult ParsePropfind(nsIInputStream* body, std::vector<WantedProperty>& wanted, PropfindAsk& ask);

// A "propertyupdate" body: the properties of its "set" and "remove"
// elements, in document order. NS_ERROR_FAILURE for a body that is not well
// formed, has another root, or asks for allprop.
nsresult ParsePropertyUpdate(nsIInputStream* body, std::vector<WantedProperty>& wanted);

}  // namespace vemto::httpengine

#endif
