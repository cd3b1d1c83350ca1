/*
 * Writes a directory listing as XML text appended to the caller's string. The head opens the root
 * element and leaves it open, the items follow, and the end closes it, so the calls must come in
 * that order for the document to be well formed. An item is written whatever its name: applying
 * IsListedName is up to the caller.
 */
#include "files/DirectoryListing.h"

#include <string_view>

#include "nsEscape.h"
#include "response/XmlText.h"

namespace vemto::httpengine {

namespace {

bool EndsWith(const nsACString& text, const char* suffix) {
  return StringEndsWith(text, nsDependentCString(suffix));
}

}  // namespace

bool IsListedName(const nsACString& name) {
  // The suffixes are compared case-sensitively and only at the end, so "a.static-gzip.txt" stays
  // listed.
  return !EndsWith(name, ".static-gzip") && !EndsWith(name, ".static-deflate") &&
         !EndsWith(name, ".static-br");
}

nsCString ListingHref(const nsACString& name) {
  nsCString href;
  NS_EscapeURL(name, esc_FilePath | esc_Forced, href);
  return href;
}

void AppendListingHead(const ListingHead& head, nsACString& out) {
  if (!head.stylesheet.IsEmpty()) {
    out.AppendLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"");
    AppendEscapedXml(out, head.stylesheet);
    out.AppendLiteral("\"?>\r\n");
  } else {
    out.AppendLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  }
  out.AppendLiteral("<ul xmlns=\"http://www.w3.org/1999/xhtml\" name=\"");
  AppendEscapedXml(out, head.path);
  out.AppendLiteral("\" query=\"");
  AppendEscapedXml(out, head.query);
  out.AppendLiteral("\" platform=\"");
  AppendEscapedXml(out, head.platform);
  out.AppendLiteral("\" hostname=\"");
  AppendEscapedXml(out, head.hostName);
  out.AppendLiteral("\">\r\n");
}

void AppendListingItem(const ListingItem& item, nsACString& out) {
  out.AppendLiteral("\t<li");
  // The flag, not the value, decides: an empty file can still show a size of 0, while a child
  // without a known size gets no attribute.
  if (item.hasSize) {
    out.AppendLiteral(" size=\"");
    out.AppendInt(item.size);
    out.Append('"');
  }
  if (item.hasTime) {
    out.AppendLiteral(" last-modified=\"");
    out.AppendInt(item.lastModified);
    out.Append('"');
  }
  if (!item.contentType.IsEmpty()) {
    out.AppendLiteral(" content-type=\"");
    AppendEscapedXml(out, item.contentType);
    out.Append('"');
  }
  out.AppendLiteral(">\r\n\t\t<a href=\"");
  AppendEscapedXml(out, ListingHref(item.name));
  out.AppendLiteral("\">");
  // The link text is the name itself with only XML escaping: "a&b" is written as "a&amp;b".
  AppendEscapedXml(out, item.name);
  out.AppendLiteral("</a>\r\n\t</li>\r\n");
}

void AppendListingEnd(nsACString& out) { out.AppendLiteral("</ul>"); }

}  // namespace vemto::httpengine
