/*
 * Builds a small namespaced document with the XML helpers, serializes it, and then walks the same
 * nodes by name and by type. The later steps rely on the order in which the children of lock are
 * added: x:item, white space, a D:href with text and an empty D:href.
 */
#include <string>

#include "HostServicesFixture.h"
#include "nsIDOMNodeList.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "vemto/XmlUtils.h"

namespace {

using XmlUtilsTest = HostServicesTest;

std::string U8(const nsAString& text) { return NS_ConvertUTF16toUTF8(text).get(); }

TEST_F(XmlUtilsTest, BuildSerializeAndWalk) {
  nsCOMPtr<nsIDOMDocument> document;
  ASSERT_EQ(NS_OK, CreateXMLDocument(getter_AddRefs(document)));
  nsCOMPtr<nsIDOMElement> root, lock, first, second;
  // The document is passed twice, as the maker of the element and as its parent.
  ASSERT_EQ(NS_OK, CreateAndAddElementNS(document, document, u"DAV:"_ns, u"D:prop"_ns,
                                         getter_AddRefs(root)));
  ASSERT_EQ(NS_OK, CreateAndAddElementNS(document, root, u"DAV:"_ns, u"D:lockdiscovery"_ns,
                                         getter_AddRefs(lock)));
  ASSERT_EQ(NS_OK, CreateAndAddElementNS(document, lock, u"urn:x"_ns, u"x:item"_ns,
                                         getter_AddRefs(first)));
  ASSERT_EQ(NS_OK, AddTextToNode(document, lock, u"  \n"_ns));
  ASSERT_EQ(NS_OK, CreateAndAddElementNS(document, lock, u"DAV:"_ns, u"D:href"_ns,
                                         getter_AddRefs(second)));
  ASSERT_EQ(NS_OK, AddTextToNode(document, second, u"  /a b  "_ns));
  // The out parameter may be null where the new element is not needed.
  ASSERT_EQ(NS_OK, CreateAndAddElementNS(document, lock, u"DAV:"_ns, u"D:href"_ns, nullptr));

  uint32_t length = 0;
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, SerializeAndGetStream(document, &length, getter_AddRefs(stream), -1));
  // Each prefix is declared once, on the element where it first appears, and an element without
  // children closes itself. The white space added to lock is written as it was given, and no
  // indentation is added.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><x:item xmlns:x=\"urn:x\"/>  \n"
      "<D:href>  /a b  </D:href><D:href/></D:lockdiscovery></D:prop>";
  EXPECT_EQ(expected, ReadStream(stream));
  EXPECT_EQ(expected.size(), length);

  nsCOMPtr<nsIDOMElement> found, next, none;
  // Names are matched by namespace and local name, href and not D:href, so x:item is passed over.
  ASSERT_EQ(NS_OK, GetFirstChildElementByName(lock, getter_AddRefs(found), u"DAV:"_ns, u"href"_ns));
  bool same = false;
  ASSERT_TRUE(found);
  found->IsSameNode(second, &same);
  EXPECT_TRUE(same);
  ASSERT_EQ(NS_OK, GetNextElementByName(found, getter_AddRefs(next), u"DAV:"_ns, u"href"_ns));
  ASSERT_TRUE(next);
  ASSERT_EQ(NS_OK, GetNextElementByName(next, getter_AddRefs(none), u"DAV:"_ns, u"href"_ns));
  EXPECT_FALSE(none);
  // The namespace occurs under lock and so does the local name, but not on one element.
  ASSERT_EQ(NS_OK, GetFirstChildElementByName(lock, getter_AddRefs(none), u"urn:x"_ns, u"href"_ns));
  EXPECT_FALSE(none);

  nsCOMPtr<nsIDOMNode> node, text;
  ASSERT_EQ(NS_OK, GetFirstChildNodeByType(lock, getter_AddRefs(node), nsIDOMNode::ELEMENT_NODE));
  ASSERT_EQ(NS_OK, GetNextNodeByType(node, getter_AddRefs(text), nsIDOMNode::TEXT_NODE));
  EXPECT_TRUE(text);
  // Only siblings are searched: the other text, in second, lies a level deeper and is not found.
  ASSERT_EQ(NS_OK, GetNextNodeByType(node, getter_AddRefs(text), nsIDOMNode::TEXT_NODE, true));
  EXPECT_FALSE(text) << "white space alone is passed over when asked";

  nsAutoString value;
  ASSERT_EQ(NS_OK, GetElementTextValue(second, value));
  EXPECT_EQ("  /a b  ", U8(value));
  // The flag trims the ends only; the space inside the text stays.
  ASSERT_EQ(NS_OK, GetNodeTextValue(second, value, true));
  EXPECT_EQ("/a b", U8(value));
  // A document has no node value in the DOM, yet the caller must get a string that is not void.
  ASSERT_EQ(NS_OK, GetNodeTextValue(document, value));
  EXPECT_FALSE(value.IsVoid());
}

}  // namespace
