// XML DOM helpers of the utility library: building documents, walking
// children by name or node type, reading text, serialising to a stream.
// Every function returns the failure of the DOM call that failed; the
// searches give NS_OK and null when nothing matches.
#ifndef VEMTO_XMLUTILS_H
#define VEMTO_XMLUTILS_H

#include <cstdint>

#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIDOMNode.h"
#include "nsIInputStream.h"
#include "nsString.h"

// A new, empty XML document.
nsresult CreateXMLDocument(nsIDOMDocument** document);

// Creates an element (namespaceURI may be empty; qualifiedName may carry a
// prefix) and appends it to parent, which may be the document itself.
// element may be null when the caller does not need it.
nsresult CreateAndAddElementNS(nsIDOMDocument* document, nsIDOMNode* parent,
                               const nsAString& namespaceURI, const nsAString& qualifiedName,
                               nsIDOMElement** element);

// Appends a text node holding text to element.
nsresult AddTextToNode(nsIDOMDocument* document, nsIDOMNode* element, const nsAString& text);

// The node serialised as UTF-8 XML (a document with its XML declaration),
// as an input stream over the bytes and their count. flags: -1 for the
// default form; no other form exists yet.
nsresult SerializeAndGetStream(nsIDOMNode* node, uint32_t* length, nsIInputStream** stream,
                               int32_t flags = -1);

// The first child element of parent (the next sibling element of node) with
// that namespace URI (empty: none) and local name; "*" matches any.
nsresult GetFirstChildElementByName(nsIDOMNode* parent, nsIDOMElement** child,
                                    const nsAString& namespaceURI, const nsAString& localName);
nsresult GetNextElementByName(nsIDOMNode* node, nsIDOMElement** next, const nsAString& namespaceURI,
                              const nsAString& localName);

// The first child (next sibling) of that node type (nsIDOMNode::ELEMENT_NODE,
// ...). With skipBlankText, text nodes holding only white space are passed
// over even when text nodes are asked for.
nsresult GetFirstChildNodeByType(nsIDOMNode* parent, nsIDOMNode** child, uint16_t nodeType,
                                 bool skipBlankText = false);
nsresult GetNextNodeByType(nsIDOMNode* node, nsIDOMNode** next, uint16_t nodeType,
                           bool skipBlankText = false);

// The text content of a node (of an element); with trim, white space at
// both ends is cut.
nsresult GetNodeTextValue(nsIDOMNode* node, nsAString& text, bool trim = false);
nsresult GetElementTextValue(nsIDOMElement* element, nsAString& text, bool trim = false);

#endif
