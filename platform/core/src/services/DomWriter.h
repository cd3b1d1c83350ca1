// Writes a libxml2 node as UTF-8 XML text with the namespace declarations
// that each element needs in the output. Declarations are worked out from
// the nodes' namespaces rather than copied, since DOM edits (moving nodes,
// namespaced attributes) leave the tree's own declarations stale.
#ifndef VEMTO_DOMWRITER_H
#define VEMTO_DOMWRITER_H

#include <libxml/tree.h>

#include <string>

#include "nscore.h"

namespace vemto::dom {

// NS_ERROR_FAILURE when elements nest deeper than the writer allows.
nsresult WriteNode(const xmlNode* node, std::string& out);

}  // namespace vemto::dom

#endif
