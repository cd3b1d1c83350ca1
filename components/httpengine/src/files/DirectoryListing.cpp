#include "files/DirectoryListing.h"

#include <string_view>

#include "nsEscape.h"

namespace vemto::httpengine {

namespace {

void AppendEscaped(nsACString& out, const nsACString& text) {
  for (char c : std::string_view(text.BeginReading(), text.Length())) {
    switch (c) {
      case '&':
        out.AppendLiteral("&amp;");
        break;
      case '<':
        out.AppendLiteral("&lt;");
        break;
      case '>':
        out.AppendLiteral("&gt;");
        break;
      case '"':
        out.AppendLiteral("&quot;");
        break;
      default:
        out.Append(c);
    }
  }
}

bool EndsWith(const nsACString& text, const char* suffix) {
  return StringEndsWith(text, nsDependentCString(suffix));
}

}  // namespace

bool IsListedName(const nsACString& name) {
  return !EndsWith(name, ".static-gzip") && !EndsWith(name, ".static-deflate") &&
         !EndsWith(name, ".static-br");
}

nsCString ListingHref(const nsACString& name) {
  nsCString href;
  NS_EscapeURL(name, esc_FilePath | esc_Forced, href);
  return href;
}

nsresult WriteDirectoryListing(const ListingHead& head, const std::vector<ListingItem>& items,
                               nsACString& out) {
  if (items.size() > kMaxListedChildren) return NS_ERROR_FAILURE;
  out.Truncate();
  out.SetCapacity(4096);
  if (!head.stylesheet.IsEmpty()) {
    out.AppendLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"");
    AppendEscaped(out, head.stylesheet);
    out.AppendLiteral("\"?>\r\n");
  } else {
    out.AppendLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  }
  out.AppendLiteral("<ul xmlns=\"http://www.w3.org/1999/xhtml\" name=\"");
  AppendEscaped(out, head.path);
  out.AppendLiteral("\" query=\"");
  AppendEscaped(out, head.query);
  out.AppendLiteral("\" platform=\"");
  AppendEscaped(out, head.platform);
  out.AppendLiteral("\" hostname=\"");
  AppendEscaped(out, head.hostName);
  out.AppendLiteral("\">\r\n");
  for (const ListingItem& item : items) {
    out.AppendLiteral("\t<li");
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
      AppendEscaped(out, item.contentType);
      out.Append('"');
    }
    out.AppendLiteral(">\r\n\t\t<a href=\"");
    AppendEscaped(out, ListingHref(item.name));
    out.AppendLiteral("\">");
    AppendEscaped(out, item.name);
    out.AppendLiteral("</a>\r\n\t</li>\r\n");
  }
  out.AppendLiteral("</ul>");
  return NS_OK;
}

}  // namespace vemto::httpengine
