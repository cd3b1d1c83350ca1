// The XML listing of a directory's children, meant to be shown through an
// XSL stylesheet: written by hand, a child at a time as they are read.
#ifndef HTTPENGINE_FILES_DIRECTORYLISTING_H
#define HTTPENGINE_FILES_DIRECTORYLISTING_H

#include <cstdint>

#include "nsString.h"

namespace vemto::httpengine {

// One child; a directory's name ends in "/".
struct ListingItem {
  bool hasSize = false;
  uint64_t size = 0;
  bool hasTime = false;
  int64_t lastModified = 0;  // milliseconds since 1970
  nsCString name;            // UTF-8
  nsCString contentType;     // empty: no attribute
};

// What the root element says about the listing.
struct ListingHead {
  nsCString stylesheet;  // href of the xml-stylesheet instruction; empty: none
  nsCString path;        // the unescaped request path, UTF-8
  nsCString query;       // the raw query
  nsCString platform;
  nsCString hostName;
};

// Whether a child of this name is listed: the precompressed siblings that
// file delivery picks by Accept-Encoding are not.
bool IsListedName(const nsACString& name);

// The href of a child: its name percent-encoded as a relative URL path.
nsCString ListingHref(const nsACString& name);

// The document's pieces, appended to `out`: the head, one item per child,
// the end. Every value from outside (the names, the path, the query, the
// stylesheet, the device's names) is XML-escaped.
void AppendListingHead(const ListingHead& head, nsACString& out);
void AppendListingItem(const ListingItem& item, nsACString& out);
void AppendListingEnd(nsACString& out);

}  // namespace vemto::httpengine

#endif
