#include "services/DomDocumentHolder.h"

#include <cstring>

namespace vemto::dom {

DomDocumentHolder::~DomDocumentHolder() {
  // Detached nodes first: freeing them consults the document's dictionary
  // and ID table, which go with the document.
  for (xmlNodePtr node : mDetached) {
    if (node->type == XML_ATTRIBUTE_NODE)
      xmlFreeProp(reinterpret_cast<xmlAttrPtr>(node));
    else
      xmlFreeNode(node);
  }
  mDetached.clear();
  xmlFreeDoc(mDoc);
  for (xmlNsPtr ns : mNamespaces) xmlFreeNs(ns);
}

xmlNsPtr DomDocumentHolder::OwnedNamespace(const std::string& uri, const std::string& prefix) {
  auto same = [](const xmlChar* a, const std::string& b) {
    return (a ? std::string(reinterpret_cast<const char*>(a)) : std::string()) == b;
  };
  for (xmlNsPtr ns : mNamespaces)
    if (same(ns->href, uri) && same(ns->prefix, prefix)) return ns;
  // Made by hand: xmlNewNs would want an element to declare it on.
  auto* ns = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
  if (!ns) return nullptr;
  memset(ns, 0, sizeof(xmlNs));
  ns->type = XML_NAMESPACE_DECL;
  ns->href = xmlStrdup(reinterpret_cast<const xmlChar*>(uri.c_str()));
  ns->prefix =
      prefix.empty() ? nullptr : xmlStrdup(reinterpret_cast<const xmlChar*>(prefix.c_str()));
  mNamespaces.push_back(ns);
  return ns;
}

}  // namespace vemto::dom
