// The markup bound of XML request bodies, judged before any parse.
#include <gtest/gtest.h>

#include <string>

#include "webdav/XmlBudget.h"

using vemto::httpengine::kXmlAttributesPerElement;
using vemto::httpengine::kXmlNodesInAll;
using vemto::httpengine::XmlWithinBudget;

namespace {

// The xmlns declaration is itself an attribute and counts as the first, so the loop starts at 1: a
// count of 3 gives xmlns:D, a1 and a2. The numbered names keep the attributes distinct, as XML
// demands.
std::string ElementWithAttributes(size_t count, const std::string& value = "v") {
  std::string text = "<D:propfind xmlns:D=\"DAV:\"";
  for (size_t i = 1; i < count; ++i) text += " a" + std::to_string(i) + "=\"" + value + "\"";
  return text + "/>";
}

// The count is of tags, with the closing one included: 5 gives <r>, three <e/> and </r>.
std::string Elements(size_t count) {
  std::string text = "<r>";
  for (size_t i = 2; i < count; ++i) text += "<e/>";
  return text + "</r>";
}

TEST(XmlBudgetTest, AttributesPerElementAndNodesInAll) {
  // Each value a=b='c' makes three '=' per attribute, of which only the one outside the double
  // quotes may count. Unterminated and empty texts are within the budget, since the check bounds
  // the amount of markup and not its form.
  const struct {
    const char* name;
    std::string text;
    bool within;
  } rows[] = {
      {"attributes at the bound", ElementWithAttributes(kXmlAttributesPerElement), true},
      {"one attribute more", ElementWithAttributes(kXmlAttributesPerElement + 1), false},
      {"80,000 attributes", ElementWithAttributes(80000), false},
      {"'=' in quoted values counts once each",
       ElementWithAttributes(kXmlAttributesPerElement, "a=b='c'"), true},
      {"nodes at the bound", Elements(kXmlNodesInAll - 1), true},
      {"nodes past the bound", Elements(kXmlNodesInAll + 1), false},
      {"markup inside comments and sections is not counted",
       "<r><!--" + ElementWithAttributes(1000) + "--><![CDATA[" + Elements(30000) + "]]><?pi " +
           ElementWithAttributes(1000) + "?></r>",
       true},
      {"text runs count", "<r>" + std::string(kXmlNodesInAll, 'x') + "</r>", true},
      {"unterminated comment", "<r><!-- " + std::string(100, 'x'), true},
      {"unterminated tag", "<r a='1' b=\"2", true},
      {"empty", "", true},
  };
  // The name goes into the failure message because the texts themselves can be huge.
  for (const auto& row : rows) EXPECT_EQ(row.within, XmlWithinBudget(row.text)) << row.name;
}

}  // namespace
