// Making XML documents without parsing text.
#ifndef VEMTO_DOMDOCUMENTFACTORY_H
#define VEMTO_DOMDOCUMENTFACTORY_H

#include "nsIDOMDocument.h"

namespace vemto::dom {

// A new document with no children (version 1.0, UTF-8).
nsresult NewXMLDocument(nsIDOMDocument** result);

}  // namespace vemto::dom

#endif
