/*
 * Checks the XML document of a directory listing byte for byte, along with the rules for its links
 * and for the names left out. WriteDocument() keeps the order the format needs: the head, each
 * item, then the end. Names pass through two encodings, percent-encoding for the link and XML
 * escaping for the markup.
 */
#include <gtest/gtest.h>

#include <vector>

#include "files/DirectoryListing.h"

using namespace vemto::httpengine;

namespace {

// The query and the host name hold characters that XML must escape.
ListingHead Head() {
  ListingHead head;
  head.path.AssignLiteral("/music/");
  head.query.AssignLiteral("list_directory&a=<b>");
  head.platform.AssignLiteral("P");
  head.hostName.AssignLiteral("h\"1");
  return head;
}

// The document as the GET provider writes it, piece by piece.
void WriteDocument(const ListingHead& head, const std::vector<ListingItem>& items,
                   nsACString& out) {
  AppendListingHead(head, out);
  for (const ListingItem& item : items) AppendListingItem(item, out);
  AppendListingEnd(out);
}

// The file has a size and a time, the folder neither, so its two attributes are left out instead
// of written as 0. In "sub dir/" the blank becomes %20 in the link but stays in the text.
TEST(DirectoryListingTest, WritesDocumentByteForByte) {
  ListingItem file;
  file.hasSize = true;
  file.size = 12;
  file.hasTime = true;
  file.lastModified = 1767355200123;
  file.name.AssignLiteral("a&b.txt");
  file.contentType.AssignLiteral("text/plain");
  ListingItem dir;
  dir.name.AssignLiteral("sub dir/");
  dir.contentType.AssignLiteral("httpd/unix-directory");
  nsAutoCString out;
  WriteDocument(Head(), {file, dir}, out);
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<ul xmlns=\"http://www.w3.org/1999/xhtml\" name=\"/music/\" "
      "query=\"list_directory&amp;a=&lt;b&gt;\" platform=\"P\" hostname=\"h&quot;1\">\r\n"
      "\t<li size=\"12\" last-modified=\"1767355200123\" content-type=\"text/plain\">\r\n"
      "\t\t<a href=\"a&amp;b.txt\">a&amp;b.txt</a>\r\n"
      "\t</li>\r\n"
      "\t<li content-type=\"httpd/unix-directory\">\r\n"
      "\t\t<a href=\"sub%20dir/\">sub dir/</a>\r\n"
      "\t</li>\r\n"
      "</ul>"_ns,
      out);
}

// The quote and the angle brackets are escaped, so the value cannot end the processing instruction
// early.
TEST(DirectoryListingTest, StylesheetIsEscaped) {
  ListingHead head = Head();
  head.stylesheet.AssignLiteral("/x.xsl\"?><evil/>");
  nsAutoCString out;
  WriteDocument(head, {}, out);
  EXPECT_TRUE(StringBeginsWith(
      out,
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
      "<?xml-stylesheet type=\"text/xsl\" href=\"/x.xsl&quot;?&gt;&lt;evil/&gt;\"?>\r\n<ul "_ns));
  EXPECT_TRUE(StringEndsWith(out, "\">\r\n</ul>"_ns));
}

TEST(DirectoryListingTest, HrefEncodesWhatWouldBreakALink) {
  // The last two bytes are one UTF-8 character, encoded byte by byte as %C3%A9.
  EXPECT_EQ("a%20b%22%25%23%3F%C3%A9.txt"_ns, ListingHref("a b\"%#?\xc3\xa9.txt"_ns));
  EXPECT_EQ("Az09-_.~/"_ns, ListingHref("Az09-_.~/"_ns));
}

// The compressed copies are hidden by their suffix; the plain name stays listed.
TEST(DirectoryListingTest, SiblingsAreHidden) {
  EXPECT_FALSE(IsListedName("a.js.static-gzip"_ns));
  EXPECT_FALSE(IsListedName("a.js.static-deflate"_ns));
  EXPECT_FALSE(IsListedName("a.js.static-br"_ns));
  EXPECT_TRUE(IsListedName("a.js"_ns));
}

}  // namespace
