// The XML listing of a directory's children: a small document written by
// hand into one buffer, meant to be shown through an XSL stylesheet.
#ifndef HTTPENGINE_FILES_DIRECTORYLISTING_H
#define HTTPENGINE_FILES_DIRECTORYLISTING_H

#include <cstdint>
#include <vector>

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

// Listings longer than this many children are refused: their document would
// pass the size the buffer is allowed to grow to.
constexpr size_t kMaxListedChildren = 52426;

// Whether a child of this name is listed: the precompressed siblings that
// file delivery picks by Accept-Encoding are not.
bool IsListedName(const nsACString& name);

// The href of a child: its name percent-encoded as a relative URL path.
nsCString ListingHref(const nsACString& name);

// Writes the document into `out`. Every value from outside (the names, the
// path, the query, the stylesheet, the device's names) is XML-escaped.
// NS_ERROR_FAILURE when there are more than kMaxListedChildren items.
nsresult WriteDirectoryListing(const ListingHead& head, const std::vector<ListingItem>& items,
                               nsACString& out);

}  // namespace vemto::httpengine

#endif
