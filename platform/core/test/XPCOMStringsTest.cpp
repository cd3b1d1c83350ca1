/*
 * Tests the string container functions, the UTF-16 conversion and the external string classes. Two
 * tests walk a table, and each row fills a fresh container, checks the result code and the
 * contents, then finishes the container. The contents are compared by length, so embedded NULs
 * count. The last test works on the string classes directly, without the container calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "nsError.h"
#include "nsMemory.h"
#include "nsXPCOMStrings.h"

namespace {

// Copies by length and not up to a NUL, so "x\0y" stays three characters long in a comparison.
std::string Text(const nsACString& s) { return std::string(s.Data(), s.Length()); }

TEST(XPCOMStrings, ContainerInitTable) {
  // A length of UINT32_MAX means the data is measured up to its NUL, and a smaller one takes just
  // that many characters: "abcdef" with 2 gives "ab".
  const struct {
    const char* name;
    const char* data;
    uint32_t length;
    uint32_t flags;
    bool allocate;  // hand over an NS_Alloc'ed copy of data (for ADOPT)
    nsresult rv;
    const char* expected;
  } cases[] = {
      {"no data", nullptr, UINT32_MAX, 0, false, NS_OK, ""},
      {"up to the NUL", "abc", UINT32_MAX, 0, false, NS_OK, "abc"},
      {"counted", "abcdef", 2, 0, false, NS_OK, "ab"},
      {"dependent", "abc", UINT32_MAX, NS_CSTRING_CONTAINER_INIT_DEPEND, false, NS_OK, "abc"},
      {"substring", "abcdef", 4,
       NS_CSTRING_CONTAINER_INIT_DEPEND | NS_CSTRING_CONTAINER_INIT_SUBSTRING, false, NS_OK,
       "abcd"},
      {"adopted", "abc", UINT32_MAX, NS_CSTRING_CONTAINER_INIT_ADOPT, true, NS_OK, "abc"},
      {"adopted, counted", "abcdef", 3, NS_CSTRING_CONTAINER_INIT_ADOPT, true, NS_OK, "abc"},
      {"substring without length", "abc", UINT32_MAX, NS_CSTRING_CONTAINER_INIT_SUBSTRING, false,
       NS_ERROR_INVALID_ARG, ""},
      {"unknown flag", "abc", UINT32_MAX, 1u << 7, false, NS_ERROR_INVALID_ARG, ""},
      {"refused adoption", "abc", UINT32_MAX, NS_CSTRING_CONTAINER_INIT_ADOPT | (1u << 7), true,
       NS_ERROR_INVALID_ARG, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Adopted data must come from the XPCOM allocator because the container takes it over, so
    // those rows pass a heap copy and not the literal.
    char* data = c.allocate ? ToNewCString(nsDependentCString(c.data)) : const_cast<char*>(c.data);
    nsCStringContainer container;
    container.Assign("old");  // Init2 on a used container starts afresh
    EXPECT_EQ(NS_CStringContainerInit2(container, data, c.length, c.flags), c.rv);
    // The refused rows expect "", so a failed init must also drop the "old" text.
    EXPECT_EQ(Text(container), c.expected);
    if (c.allocate && NS_FAILED(c.rv)) NS_Free(data);  // a refusal leaves it with the caller
    NS_CStringContainerFinish(container);
    EXPECT_TRUE(container.IsEmpty());
  }

  nsStringContainer wide;
  EXPECT_EQ(NS_StringContainerInit2(wide, u"wide", UINT32_MAX, 0), NS_OK);
  EXPECT_TRUE(wide.EqualsLiteral("wide"));
  NS_StringContainerFinish(wide);
  EXPECT_TRUE(wide.IsEmpty());
}

TEST(XPCOMStrings, GetDataSeesTheBytesIncludingNuls) {
  nsCStringContainer container;
  // The explicit length of 3 carries the data past its inner NUL; measured up to the NUL, it would
  // be just "a".
  ASSERT_EQ(NS_CStringContainerInit2(container, "a\0b", 3, NS_CSTRING_CONTAINER_INIT_SUBSTRING),
            NS_OK);
  const char* data = nullptr;
  bool terminated = false;
  EXPECT_EQ(NS_CStringGetData(container, &data, &terminated), 3u);
  EXPECT_EQ(std::memcmp(data, "a\0b", 3), 0);
  EXPECT_TRUE(terminated);
  // The terminator sits one past the reported length, at index 3 for three bytes.
  EXPECT_EQ(data[3], '\0');
  NS_CStringContainerFinish(container);
}

// In the ASCII row, U+00E9 fits in one byte and becomes \xe9, while U+20AC doesn't fit and becomes
// '?'. A lone surrogate has no UTF-8 form, so it turns into U+FFFD, the bytes ef bf bd.
TEST(XPCOMStrings, UTF16ToCStringTable) {
  const struct {
    const char* name;
    std::u16string source;
    nsCStringEncoding encoding;
    nsresult rv;
    const char* expected;
  } cases[] = {
      {"ASCII", u"h\u00e9\u20ac", NS_CSTRING_ENCODING_ASCII, NS_OK, "h\xe9?"},
      {"UTF-8", u"h\u00e9\u20ac", NS_CSTRING_ENCODING_UTF8, NS_OK, "h\xc3\xa9\xe2\x82\xac"},
      {"file names", u"d\u00e9j\u00e0", NS_CSTRING_ENCODING_NATIVE_FILESYSTEM, NS_OK,
       "d\xc3\xa9j\xc3\xa0"},
      {"pair", u"\U0001F600", NS_CSTRING_ENCODING_UTF8, NS_OK, "\xf0\x9f\x98\x80"},
      {"lone surrogate", std::u16string(1, char16_t(0xD800)), NS_CSTRING_ENCODING_UTF8, NS_OK,
       "\xef\xbf\xbd"},
      {"unknown encoding", u"abc", nsCStringEncoding(3), NS_ERROR_INVALID_ARG, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nsCStringContainer out;
    // The starting text shows what a call does to its output: a conversion that succeeds replaces
    // "before", and the unknown encoding must leave it as it was.
    ASSERT_EQ(NS_CStringContainerInit2(out, "before"), NS_OK);
    nsString source(c.source.data(), uint32_t(c.source.size()));
    EXPECT_EQ(NS_UTF16ToCString(source, c.encoding, out), c.rv);
    EXPECT_EQ(Text(out), c.expected);
    NS_CStringContainerFinish(out);
  }
}

// The external classes are filled through the abstract string type, as an
// interface getter does, and byte arrays go in through the fallible SetLength.
TEST(XPCOMStrings, ExternalStringsAreFilledInPlace) {
  // Checked at compile time: a changed typedef would stop the build here, before a test could run.
  static_assert(std::is_same_v<nsCString_external::abstract_string_type, nsACString>);
  static_assert(std::is_same_v<nsString_external::abstract_string_type, nsAString>);
  auto fill = [](nsCString_external::abstract_string_type& out) { out.AssignLiteral("filled"); };
  auto narrow = std::make_unique<nsCString_external>();
  fill(*narrow);
  EXPECT_EQ(Text(*narrow), "filled");

  const char bytes[] = {'x', '\0', 'y'};
  // Made void first so that the IsVoid check below proves that SetLength and the write turn it
  // back into an ordinary value.
  narrow->SetIsVoid(true);
  ASSERT_TRUE(narrow->SetLength(3, mozilla::fallible));
  // SetLength has to come first, since it makes room for the three bytes copied here.
  std::memcpy(narrow->BeginWriting(), bytes, sizeof bytes);
  EXPECT_EQ(Text(*narrow), std::string(bytes, sizeof bytes));
  EXPECT_FALSE(narrow->IsVoid());
  EXPECT_EQ(narrow->get()[3], '\0');
  // Shrinking keeps the front of the buffer, so "x\0y" cut to 1 leaves "x".
  ASSERT_TRUE(narrow->SetLength(1, mozilla::fallible));
  EXPECT_EQ(Text(*narrow), "x");

  auto wide = std::make_unique<nsString_external>(u"w");
  ASSERT_TRUE(wide->SetLength(2, mozilla::fallible));
  EXPECT_EQ(wide->Length(), 2u);
  // Growing from 1 to 2 must keep the existing 'w'. The added second character isn't checked, as
  // nothing has been written to it.
  EXPECT_EQ(wide->First(), u'w');
}

}  // namespace
