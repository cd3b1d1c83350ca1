/*
 * Exercises the XML parser, the DOM tree and the serializer together. Most tests parse a short
 * text, walk or change the nodes, then compare names, text or serialized markup with the expected
 * form. The fixture creates one parser and one serializer per test, and its helpers turn UTF-16
 * results into UTF-8 strings for comparison. The later tests cover input that must be refused,
 * entity handling, and parsing from byte streams.
 */
#include <string>

#include "HostServicesFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMAttr.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIDOMNodeList.h"
#include "nsIDOMParser.h"
#include "nsIDOMSerializer.h"
#include "nsIDOMText.h"
#include "nsIStorageStream.h"
#include "nsReadableUtils.h"
#include "nsStreamUtils.h"
#include "nsString.h"

namespace {

std::string U8(const nsAString& text) { return NS_ConvertUTF16toUTF8(text).get(); }
nsString U16(const std::string& text) { return NS_ConvertUTF8toUTF16(text.c_str()); }

class DomTest : public HostServicesTest {
 protected:
  void SetUp() override {
    HostServicesTest::SetUp();
    mParser = do_CreateInstance("@mozilla.org/xmlextras/domparser;1");
    mSerializer = do_CreateInstance("@mozilla.org/xmlextras/xmlserializer;1");
    ASSERT_TRUE(mParser && mSerializer);
  }
  // The parser and serializer are released before the base class tears down, so the fixture holds
  // neither of them while that runs.
  void TearDown() override {
    mParser = nullptr;
    mSerializer = nullptr;
    HostServicesTest::TearDown();
  }

  // The text reaches the parser as UTF-16 already, so an encoding named in its XML declaration
  // does not describe what is passed here.
  nsresult Parse(const std::string& text, nsIDOMDocument** document,
                 const char* type = "application/xml") {
    return mParser->ParseFromString(U16(text).get(), type, document);
  }
  // A failed parse is recorded but does not stop the test, and the result is then null; callers
  // test the pointer before using it.
  nsCOMPtr<nsIDOMDocument> MustParse(const std::string& text) {
    nsCOMPtr<nsIDOMDocument> document;
    EXPECT_EQ(NS_OK, Parse(text, getter_AddRefs(document))) << text;
    return document;
  }
  std::string Serialize(nsIDOMNode* node) {
    nsAutoString text;
    EXPECT_EQ(NS_OK, mSerializer->SerializeToString(node, text));
    return U8(text);
  }
  nsCOMPtr<nsIDOMElement> Root(nsIDOMDocument* document) {
    nsCOMPtr<nsIDOMElement> root;
    EXPECT_EQ(NS_OK, document->GetDocumentElement(getter_AddRefs(root)));
    return root;
  }
  // The index counts child nodes of every kind, text and comments included. In <r><a/>two<b/></r>
  // the element b is at 2, and index 1 gives null because a text node is no element.
  nsCOMPtr<nsIDOMElement> ChildElement(nsIDOMNode* parent, uint32_t index) {
    nsCOMPtr<nsIDOMNodeList> children;
    parent->GetChildNodes(getter_AddRefs(children));
    nsCOMPtr<nsIDOMNode> node;
    children->Item(index, getter_AddRefs(node));
    return do_QueryInterface(node);
  }
  // Takes the getter as a member pointer so that one helper serves node names, namespaces and text
  // content. A void string is reported as "<void>", which keeps "no value" apart from an empty
  // one.
  static std::string Name(nsIDOMNode* node, nsresult (nsIDOMNode::*getter)(nsAString&)) {
    nsAutoString text;
    (node->*getter)(text);
    return text.IsVoid() ? "<void>" : U8(text);
  }

  nsCOMPtr<nsIDOMParser> mParser;
  nsCOMPtr<nsIDOMSerializer> mSerializer;
};

TEST_F(DomTest, ParsedNamesAndNamespaces) {
  nsCOMPtr<nsIDOMDocument> document = MustParse(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "<D:propfind xmlns:D=\"DAV:\" xmlns=\"urn:default\"><D:prop><size/><plain xmlns=\"\"/>"
      "</D:prop><!--note--><![CDATA[a<b]]></D:propfind>");
  ASSERT_TRUE(document);
  nsCOMPtr<nsIDOMElement> root = Root(document);
  ASSERT_TRUE(root);
  nsCOMPtr<nsIDOMElement> prop = ChildElement(root, 0);
  nsCOMPtr<nsIDOMElement> size = ChildElement(prop, 0);
  nsCOMPtr<nsIDOMElement> plain = ChildElement(prop, 1);
  ASSERT_TRUE(prop && size && plain);
  // An unprefixed element takes the default namespace, as size does. On plain, xmlns="" cancels
  // it, and the namespace must then be void, not empty. The document node has neither a namespace,
  // a prefix nor a local name.
  const struct {
    nsIDOMNode* node;
    const char* nodeName;
    const char* namespaceURI;
    const char* prefix;
    const char* localName;
  } cases[] = {
      {root, "D:propfind", "DAV:", "D", "propfind"},
      {prop, "D:prop", "DAV:", "D", "prop"},
      {size, "size", "urn:default", "<void>", "size"},
      {plain, "plain", "<void>", "<void>", "plain"},
      {document, "#document", "<void>", "<void>", "<void>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.nodeName, Name(c.node, &nsIDOMNode::GetNodeName));
    EXPECT_EQ(c.namespaceURI, Name(c.node, &nsIDOMNode::GetNamespaceURI)) << c.nodeName;
    EXPECT_EQ(c.prefix, Name(c.node, &nsIDOMNode::GetPrefix)) << c.nodeName;
    EXPECT_EQ(c.localName, Name(c.node, &nsIDOMNode::GetLocalName)) << c.nodeName;
  }
  nsCOMPtr<nsIDOMNodeList> children;
  root->GetChildNodes(getter_AddRefs(children));
  uint32_t length = 0;
  children->GetLength(&length);
  // The three children are the prop element, the comment and the CDATA section.
  ASSERT_EQ(3u, length);
  const uint16_t types[] = {nsIDOMNode::ELEMENT_NODE, nsIDOMNode::COMMENT_NODE,
                            nsIDOMNode::CDATA_SECTION_NODE};
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsIDOMNode> child;
    children->Item(i, getter_AddRefs(child));
    uint16_t type = 0;
    child->GetNodeType(&type);
    EXPECT_EQ(types[i], type);
  }
  // Text content includes CDATA but leaves comments out, so "note" does not appear.
  EXPECT_EQ("a<b", Name(root, &nsIDOMNode::GetTextContent));

  nsCOMPtr<nsIDOMNodeList> found;
  ASSERT_EQ(NS_OK, document->GetElementsByTagNameNS(u"DAV:"_ns, u"*"_ns, getter_AddRefs(found)));
  found->GetLength(&length);
  // Only propfind and prop are in DAV:; size has the default namespace and plain has none.
  EXPECT_EQ(2u, length);
  nsCOMPtr<nsIDOMNode> parent;
  size->GetParentNode(getter_AddRefs(parent));
  bool same = false;
  ASSERT_TRUE(parent);
  // Asking the node itself keeps the check independent of whether both pointers hold the same
  // address.
  parent->IsSameNode(prop, &same);
  EXPECT_TRUE(same);
}

// An "&" in a namespace declaration is part of the namespace's name.
TEST_F(DomTest, NamespaceNamesAreTheDeclaredText) {
  nsCOMPtr<nsIDOMDocument> document = MustParse("<a xmlns:x=\"http://x/?a=1&amp;b=2\"><x:b/></a>");
  ASSERT_TRUE(document);
  nsCOMPtr<nsIDOMElement> b = ChildElement(Root(document), 0);
  ASSERT_TRUE(b);
  EXPECT_EQ("http://x/?a=1&b=2", Name(b, &nsIDOMNode::GetNamespaceURI));
}

TEST_F(DomTest, NodesKeepTheirDocumentAlive) {
  nsCOMPtr<nsIDOMElement> child;
  {
    nsCOMPtr<nsIDOMDocument> document = MustParse("<a><b>text</b></a>");
    // Once this block ends, child is the only reference the test still holds; the whole tree must
    // remain reachable from it.
    child = ChildElement(Root(document), 0);
  }
  ASSERT_TRUE(child);
  EXPECT_EQ("text", Name(child, &nsIDOMNode::GetTextContent));
  nsCOMPtr<nsIDOMDocument> owner;
  child->GetOwnerDocument(getter_AddRefs(owner));
  ASSERT_TRUE(owner);
  EXPECT_EQ("<a><b>text</b></a>", Serialize(Root(owner)));
}

TEST_F(DomTest, BuiltDocumentsSerializeWithTheirNamespaces) {
  nsCOMPtr<nsIDOMDocument> document = MustParse("<D:multistatus xmlns:D=\"DAV:\"/>");
  nsCOMPtr<nsIDOMElement> root = Root(document);
  // Creates an element, appends it and returns it, so that calls can be nested. Namespace
  // declarations are not set here as attributes; the serializer has to work them out.
  auto add = [&](nsIDOMNode* parent, const char16_t* ns, const char16_t* qname) {
    nsCOMPtr<nsIDOMElement> element;
    EXPECT_EQ(NS_OK, document->CreateElementNS(nsDependentString(ns), nsDependentString(qname),
                                               getter_AddRefs(element)));
    nsCOMPtr<nsIDOMNode> appended;
    EXPECT_EQ(NS_OK, parent->AppendChild(element, getter_AddRefs(appended)));
    return element;
  };
  nsCOMPtr<nsIDOMElement> response = add(root, u"DAV:", u"D:response");
  nsCOMPtr<nsIDOMElement> custom = add(response, u"urn:custom", u"size");    // default ns
  nsCOMPtr<nsIDOMElement> bare = add(custom, u"", u"bare");                  // no namespace
  nsCOMPtr<nsIDOMElement> prefixed = add(custom, u"urn:other", u"o:thing");  // new prefix
  // The value contains both an ampersand and double quotes, which have to be escaped inside a
  // quoted attribute.
  ASSERT_EQ(NS_OK, prefixed->SetAttributeNS(u"urn:attr"_ns, u"x:flag"_ns, u"1 & \"2\""_ns));
  ASSERT_EQ(NS_OK, bare->SetAttribute(u"plain"_ns, u"<v>"_ns));
  nsCOMPtr<nsIDOMText> text;
  document->CreateTextNode(u"a < b & c"_ns, getter_AddRefs(text));
  nsCOMPtr<nsIDOMNode> appended;
  bare->AppendChild(text, getter_AddRefs(appended));

  // A declaration appears only where the one in scope does not fit. D:response reuses the root's
  // prefix, size changes the default namespace, and bare cancels it with xmlns="". The thing
  // element declares o for itself and x for its attribute.
  const std::string expected =
      "<D:multistatus xmlns:D=\"DAV:\"><D:response>"
      "<size xmlns=\"urn:custom\"><bare xmlns=\"\" plain=\"&lt;v&gt;\">a &lt; b &amp; c</bare>"
      "<o:thing xmlns:o=\"urn:other\" xmlns:x=\"urn:attr\" x:flag=\"1 &amp; &quot;2&quot;\"/>"
      "</size></D:response></D:multistatus>";
  EXPECT_EQ(expected, Serialize(root));

  // What is written parses back to the same tree and the same text.
  nsCOMPtr<nsIDOMDocument> again = MustParse(expected);
  ASSERT_TRUE(again);
  EXPECT_EQ(expected, Serialize(Root(again)));
  nsAutoString value;
  // The path is root, response, size, then child 1, since bare is child 0.
  nsCOMPtr<nsIDOMElement> thing = ChildElement(ChildElement(ChildElement(Root(again), 0), 0), 1);
  ASSERT_TRUE(thing);
  // The lookup uses namespace and local name, so the prefix x plays no part.
  thing->GetAttributeNS(u"urn:attr"_ns, u"flag"_ns, value);
  EXPECT_EQ("1 & \"2\"", U8(value));

  // The stream form writes the same bytes in UTF-8, behind the declaration.
  nsCOMPtr<nsIStorageStream> storage;
  ASSERT_EQ(NS_OK, NS_NewStorageStream(4096, UINT32_MAX, getter_AddRefs(storage)));
  nsCOMPtr<nsIOutputStream> out;
  storage->GetOutputStream(0, getter_AddRefs(out));
  ASSERT_EQ(NS_OK, mSerializer->SerializeToStream(document, out, "UTF-8"_ns));
  out->Close();
  nsCOMPtr<nsIInputStream> in;
  storage->NewInputStream(0, getter_AddRefs(in));
  // Here the document is serialized, not its root element; the declaration and one line break come
  // first, and nothing follows the root.
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + expected, ReadStream(in));
  // The stream is already closed, yet the error expected is the one for the unsupported encoding.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mSerializer->SerializeToStream(document, out, "UTF-16"_ns));
}

TEST_F(DomTest, MovedAndRemovedNodesStayUsable) {
  nsCOMPtr<nsIDOMDocument> document =
      MustParse("<r xmlns:p=\"urn:p\"><p:a>one</p:a>two<b>three</b></r>");
  nsCOMPtr<nsIDOMElement> root = Root(document);
  nsCOMPtr<nsIDOMElement> a = ChildElement(root, 0);
  // Index 2, because the text "two" is child 1.
  nsCOMPtr<nsIDOMElement> b = ChildElement(root, 2);
  nsCOMPtr<nsIDOMNode> result;
  // A moved element keeps its namespace though its declaration stays behind.
  ASSERT_EQ(NS_OK, b->AppendChild(a, getter_AddRefs(result)));
  nsCOMPtr<nsIDOMNode> removed;
  // By now b holds "three" and the moved p:a, and both leave the root with it. Serializing b alone
  // must therefore write the xmlns:p declaration that stayed on the root.
  ASSERT_EQ(NS_OK, root->RemoveChild(b, getter_AddRefs(removed)));
  EXPECT_EQ("<r xmlns:p=\"urn:p\">two</r>", Serialize(root));
  EXPECT_EQ("<b>three<p:a xmlns:p=\"urn:p\">one</p:a></b>", Serialize(b));
  // Text nodes next to each other stay two nodes (none is freed under us).
  nsCOMPtr<nsIDOMText> more;
  document->CreateTextNode(u"+"_ns, getter_AddRefs(more));
  ASSERT_EQ(NS_OK, root->AppendChild(more, getter_AddRefs(result)));
  // Replaces both remaining text nodes, "two" and "+". The second is still referenced by more, so
  // it must live on outside the tree with its text.
  ASSERT_EQ(NS_OK, root->SetTextContent(u"replaced"_ns));
  EXPECT_EQ("+", Name(more, &nsIDOMNode::GetTextContent));
  EXPECT_EQ("<r xmlns:p=\"urn:p\">replaced</r>", Serialize(root));

  // A node cannot become its own child.
  EXPECT_EQ(NS_ERROR_DOM_HIERARCHY_REQUEST_ERR, b->AppendChild(b, getter_AddRefs(result)));
  // Already removed above, so b is no longer a child of the root.
  EXPECT_EQ(NS_ERROR_DOM_NOT_FOUND_ERR, root->RemoveChild(b, getter_AddRefs(result)));
  nsCOMPtr<nsIDOMDocument> other = MustParse("<o/>");
  EXPECT_EQ(NS_ERROR_DOM_WRONG_DOCUMENT_ERR, Root(other)->AppendChild(b, getter_AddRefs(result)));
  nsCOMPtr<nsIDOMNode> imported;
  // A node of another document has to be imported first. The import is deep, so the copy brings
  // its text and the p:a element along, with the namespace intact.
  ASSERT_EQ(NS_OK, other->ImportNode(b, true, getter_AddRefs(imported)));
  ASSERT_EQ(NS_OK, Root(other)->AppendChild(imported, getter_AddRefs(result)));
  EXPECT_EQ("<o><b>three<p:a xmlns:p=\"urn:p\">one</p:a></b></o>", Serialize(Root(other)));
}

TEST_F(DomTest, ElementAttributes) {
  nsCOMPtr<nsIDOMDocument> document =
      MustParse("<e xmlns:n=\"urn:n\" plain=\"1\" n:spaced=\"2\" xml:lang=\"fr\"/>");
  nsCOMPtr<nsIDOMElement> e = Root(document);
  nsAutoString value;
  // GetAttribute matches the full name as written: "n:spaced" is found, while "spaced" alone gives
  // a void value. The lookup by namespace further down takes the local name instead.
  const struct {
    const char16_t* name;
    const char* value;
  } byName[] = {{u"plain", "1"}, {u"n:spaced", "2"}, {u"xml:lang", "fr"}, {u"spaced", "<void>"}};
  for (const auto& c : byName) {
    e->GetAttribute(nsDependentString(c.name), value);
    EXPECT_EQ(c.value, value.IsVoid() ? std::string("<void>") : U8(value));
  }
  e->GetAttributeNS(u"urn:n"_ns, u"spaced"_ns, value);
  EXPECT_EQ("2", U8(value));
  bool has = false;
  // The xml prefix is bound to this namespace without any declaration in the document.
  e->HasAttributeNS(u"http://www.w3.org/XML/1998/namespace"_ns, u"lang"_ns, &has);
  EXPECT_TRUE(has);

  nsCOMPtr<nsIDOMNodeList> attributes;
  e->GetAttributes(getter_AddRefs(attributes));
  uint32_t length = 0;
  attributes->GetLength(&length);
  // The xmlns:n declaration is not counted among the attributes.
  EXPECT_EQ(3u, length);
  nsCOMPtr<nsIDOMNode> first;
  // Item 0 is expected to be plain, the first one written; the removal below relies on that.
  attributes->Item(0, getter_AddRefs(first));
  nsCOMPtr<nsIDOMAttr> attr = do_QueryInterface(first);
  ASSERT_TRUE(attr);
  nsCOMPtr<nsIDOMElement> owner;
  attr->GetOwnerElement(getter_AddRefs(owner));
  bool same = false;
  owner->IsSameNode(e, &same);
  EXPECT_TRUE(same);

  e->RemoveAttribute(u"plain"_ns);
  attr->GetValue(value);
  EXPECT_EQ("1", U8(value)) << "a removed attribute object still reads";
  e->HasAttribute(u"plain"_ns, &has);
  EXPECT_FALSE(has);
  // A prefixed name needs a namespace, and the one given here is empty.
  EXPECT_EQ(NS_ERROR_DOM_NAMESPACE_ERR, e->SetAttributeNS(u""_ns, u"p:x"_ns, u"v"_ns));
  // An XML name may not start with a digit.
  EXPECT_EQ(NS_ERROR_DOM_INVALID_CHARACTER_ERR, e->SetAttribute(u"1bad"_ns, u"v"_ns));
  // The two refused calls must have left no trace: only the removal of plain shows.
  EXPECT_EQ("<e xmlns:n=\"urn:n\" n:spaced=\"2\" xml:lang=\"fr\"/>", Serialize(e));
}

TEST_F(DomTest, MalformedAndUnsupportedInputFails) {
  const char* malformed[] = {
      "",          "<a>",      "<a></b>", "<a x='1' x='2'/>",
      "<p:a/>",  // undeclared prefix
      "text only", "<a/><b/>",
  };
  // In order: no root, an unclosed element, a mismatched end tag, a repeated attribute, an
  // undeclared prefix, text without an element, and two roots. Each gives the same error and
  // leaves the result pointer null.
  for (const char* text : malformed) {
    nsCOMPtr<nsIDOMDocument> document;
    EXPECT_EQ(NS_ERROR_FAILURE, Parse(text, getter_AddRefs(document))) << text;
    EXPECT_FALSE(document);
  }
  nsCOMPtr<nsIDOMDocument> document;
  // The markup is well formed, so the refusal is due to the content type alone.
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, Parse("<a/>", getter_AddRefs(document), "text/html"));
  EXPECT_EQ(NS_OK, Parse("<a/>", getter_AddRefs(document), "text/xml"));
  EXPECT_EQ(NS_OK, Parse("<a/>", getter_AddRefs(document), "image/svg+xml"));
}

TEST_F(DomTest, ExternalEntitiesAreNeverRead) {
  const std::string secret = mTemp + "/secret.txt";
  WriteFile(secret, "TOP-SECRET");
  // Three ways to refer to a file: an external general entity, an external DTD subset, and an
  // external parameter entity used inside the internal subset.
  const std::string documents[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>&x;</r>",
      "<!DOCTYPE r SYSTEM \"file://" + secret + "\"><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]><r/>",
  };
  for (const std::string& text : documents) {
    nsCOMPtr<nsIDOMDocument> document;
    nsresult rv = Parse(text, getter_AddRefs(document));
    // Parsing may fail or succeed, but after success the file's text must appear neither in the
    // markup nor in the text content.
    if (NS_FAILED(rv)) continue;  // refusing is fine too
    std::string written = Serialize(document);
    EXPECT_EQ(std::string::npos, written.find("TOP-SECRET")) << text;
    EXPECT_EQ("", Name(Root(document), &nsIDOMNode::GetTextContent)) << text;
  }
  // Internal entities are expanded where text is read.
  nsCOMPtr<nsIDOMDocument> document = MustParse("<!DOCTYPE r [<!ENTITY e \"inner\">]><r>&e;!</r>");
  ASSERT_TRUE(document);
  EXPECT_EQ("inner!", Name(Root(document), &nsIDOMNode::GetTextContent));
  // The entity reference is written as its expanded text, so the root needs no DTD to be read
  // back.
  EXPECT_EQ("<r>inner!</r>", Serialize(Root(document)));
}

TEST_F(DomTest, DeepAndAmplifyingDocumentsAreRefused) {
  // Builds depth elements inside one another; nested(2) is "<a><a></a></a>".
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  nsCOMPtr<nsIDOMDocument> document;
  // The nesting limit lies between these two depths: 200 levels parse and 300 do not. Far deeper
  // input must end in the same ordinary failure.
  EXPECT_EQ(NS_OK, Parse(nested(200), getter_AddRefs(document)));
  EXPECT_EQ(NS_ERROR_FAILURE, Parse(nested(300), getter_AddRefs(document)));
  EXPECT_EQ(NS_ERROR_FAILURE, Parse(nested(100000), getter_AddRefs(document)));

  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">";
  // Each entity refers ten times to the one before it: l1 is ten times "&l0;", l2 stands for 100
  // copies of l0, and l9 for 10^9. A few hundred characters of input would thus expand to
  // billions, so the parser has to give up.
  for (int i = 1; i <= 9; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
      std::string refs;
      for (int j = 0; j < 10; ++j) refs += "&l" + std::to_string(i - 1) + ";";
      return refs;
    }() + "\">";
  laughs += "]><r>&l9;</r>";
  EXPECT_EQ(NS_ERROR_FAILURE, Parse(laughs, getter_AddRefs(document)));
}

TEST_F(DomTest, ParseFromStreamHonoursLengthAndCharset) {
  const std::string latin1 = "<a>caf\xe9</a>";
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK,
            NS_NewCStringInputStream(getter_AddRefs(stream), nsDependentCString(latin1.c_str())));
  nsCOMPtr<nsIDOMDocument> document;
  ASSERT_EQ(NS_OK, mParser->ParseFromStream(stream, "ISO-8859-1", -1, "application/xml",
                                            getter_AddRefs(document)));
  nsAutoString text;
  Root(document)->GetTextContent(text);
  EXPECT_EQ("caf\xc3\xa9", U8(text));

  const std::string withTrailer = "<a>ok</a>garbage after the length";
  ASSERT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(stream),
                                            nsDependentCString(withTrailer.c_str())));
  // "<a>ok</a>" is 3 + 2 + 4 = 9 bytes long. The parser must stop there, because text after the
  // root element would make the document malformed.
  ASSERT_EQ(NS_OK, mParser->ParseFromStream(stream, "UTF-8", 9, "application/xml",
                                            getter_AddRefs(document)));
  EXPECT_EQ("ok", Name(Root(document), &nsIDOMNode::GetTextContent));
}

}  // namespace
