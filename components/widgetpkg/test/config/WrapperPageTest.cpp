// The page that frames a start page the HTML viewer cannot show: byte for
// byte, with the address escaped for its attribute.
#include <gtest/gtest.h>

#include <string>

#include "loader/WrapperPage.h"

namespace {

TEST(WrapperPage, IsTheFixedHeadTheEscapedAddressAndTheFixedTail) {
  const std::string head =
      "<!DOCTYPE html>\n<html>\n\t<head>\n\t\t<meta charset=\"utf-8\">\n"
      "\t\t<style type=\"text/css\">\n\t\t\t*{\n\t\t\t\tmargin:0px;\n\t\t\t\tpadding:0px;\n"
      "\t\t\t\toverflow:hidden;\n\t\t\t}\n\t\t\tiframe{\n"
      "\t\t\t\tposition:absolute;\t\t\t\ttop:0px;\t\t\t\tleft:0px;\t\t\t\twidth:100%;"
      "\t\t\t\theight:100%;\t\t\t\tborder:none;\n\t\t\t}\n\t\t</style>\n\t</head>\n\t<body>\n"
      "\t\t<iframe height=\"100%\" width=\"100%\" src=\"";
  const std::string tail = "\">\n\t\t</iframe>\n\t</body>\n</html>";
  ASSERT_EQ(328u, head.size());
  ASSERT_EQ(31u, tail.size());

  const nsCString page = vemto::widgetpkg::WrapperPage("widget://p1/a\"b&c<d>e.svg"_ns);
  EXPECT_EQ(head + "widget://p1/a&quot;b&amp;c&lt;d&gt;e.svg" + tail,
            std::string(page.get(), page.Length()));
  EXPECT_NE('\n', page.Last());
}

}  // namespace
