/*
 * Builds one HTML string whose only content is a frame filling the window: a fixed head, the
 * escaped address, a fixed tail.
 */
#include "loader/WrapperPage.h"

namespace vemto::widgetpkg {
namespace {

// Everything up to the frame's address; the address and the tail follow.
constexpr char kHead[] =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "\t<head>\n"
    "\t\t<meta charset=\"utf-8\">\n"
    "\t\t<style type=\"text/css\">\n"
    "\t\t\t*{\n"
    "\t\t\t\tmargin:0px;\n"
    "\t\t\t\tpadding:0px;\n"
    "\t\t\t\toverflow:hidden;\n"
    "\t\t\t}\n"
    "\t\t\tiframe{\n"
    "\t\t\t\tposition:absolute;\t\t\t\ttop:0px;\t\t\t\tleft:0px;\t\t\t\twidth:100%;"
    "\t\t\t\theight:100%;\t\t\t\tborder:none;\n"
    "\t\t\t}\n"
    "\t\t</style>\n"
    "\t</head>\n"
    "\t<body>\n"
    "\t\t<iframe height=\"100%\" width=\"100%\" src=\"";
constexpr char kTail[] =
    "\">\n"
    "\t\t</iframe>\n"
    "\t</body>\n"
    "</html>";

// Pins the lengths of the two literals without their closing null: an address of 16 characters
// that need no escaping makes a page of 328 + 16 + 31 = 375 bytes.
static_assert(sizeof kHead - 1 == 328);
static_assert(sizeof kTail - 1 == 31);

}  // namespace

nsCString WrapperPage(const nsACString& aAddress) {
  nsCString page(kHead);
  // Goes byte by byte, so UTF-8 sequences pass through unchanged. A bare quote would end the src
  // attribute early; an ampersand could start a character reference.
  for (const char* c = aAddress.BeginReading(); c != aAddress.EndReading(); ++c) {
    switch (*c) {
      case '&':
        page.AppendLiteral("&amp;");
        break;
      case '"':
        page.AppendLiteral("&quot;");
        break;
      case '<':
        page.AppendLiteral("&lt;");
        break;
      case '>':
        page.AppendLiteral("&gt;");
        break;
      default:
        page.Append(*c);
    }
  }
  page.AppendLiteral(kTail);
  return page;
}

}  // namespace vemto::widgetpkg
