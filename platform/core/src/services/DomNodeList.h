// The node lists of the DOM: live lists of a node's children or of an
// element's attributes, and fixed lists (search results).
#ifndef VEMTO_DOMNODELIST_H
#define VEMTO_DOMNODELIST_H

#include <libxml/tree.h>

#include <vector>

#include "nsIDOMNodeList.h"
#include "services/DomDocumentHolder.h"

namespace vemto::dom {

nsresult NewChildList(DomDocumentHolder* holder, xmlNodePtr parent, nsIDOMNodeList** result);
nsresult NewAttributeList(DomDocumentHolder* holder, xmlNodePtr element, nsIDOMNodeList** result);
nsresult NewFixedList(DomDocumentHolder* holder, std::vector<xmlNodePtr> nodes,
                      nsIDOMNodeList** result);

}  // namespace vemto::dom

#endif
