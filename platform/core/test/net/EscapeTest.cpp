// Percent-encoding through nsINetUtil and the nsEscape.h helpers, which share
// one implementation.
#include <string>

#include "NetTestFixture.h"
#include "nsEscape.h"

namespace {

using EscapeTest = NetTest;

// A view over the bytes of `text`, which must outlive it. The length is passed along because a
// string with a NUL byte would otherwise be cut there; the string of every byte below starts with
// one.
nsDependentCSubstring Bytes(const std::string& text) {
  return nsDependentCSubstring(text.data(), uint32_t(text.size()));
}

// One row for three tables: `type` is a single escape type for EscapeString, but a mask of parts
// and modifiers for EscapeURL and UnescapeString. In the unescape table `expected` is the decoded
// text.
struct EscapeCase {
  const char* input;
  uint32_t type;
  const char* expected;
};

// EscapeString does not look for escapes already in the input: each "%" is encoded again, so "%41"
// becomes "%2541" and one decoding gives back exactly what went in. EscapeURL differs there, as
// its own table shows. Each row runs through the service and through NS_Escape, which must agree.
TEST_F(EscapeTest, EscapeStringKeepsWhatEachTypeAllows) {
  const EscapeCase cases[] = {
      // URL paths: "/" and unreserved stay; space, "%", "#", "?" and non-ASCII are encoded.
      {"a b/c", nsINetUtil::ESCAPE_URL_PATH, "a%20b/c"},
      {"100%", nsINetUtil::ESCAPE_URL_PATH, "100%25"},
      {"%41", nsINetUtil::ESCAPE_URL_PATH, "%2541"},
      {"x#y?z", nsINetUtil::ESCAPE_URL_PATH, "x%23y%3Fz"},
      {"d\xC3\xA9j\xC3\xA0", nsINetUtil::ESCAPE_URL_PATH, "d%C3%A9j%C3%A0"},
      {"AZaz09-._~!$&'()*+,;=@/", nsINetUtil::ESCAPE_URL_PATH, "AZaz09-._~!$&'()*+,;=@/"},
      // Escaped paths are resolved as relative references: "c:x" must not read as a scheme.
      {"c:x", nsINetUtil::ESCAPE_URL_PATH, "c%3Ax"},
      {"a\"<>\\^`{|}", nsINetUtil::ESCAPE_URL_PATH, "a%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"a+b/c d", nsINetUtil::ESCAPE_XPALPHAS, "a+b/c+d"},
      {"a+b/c~", nsINetUtil::ESCAPE_XALPHAS, "a%2Bb%2Fc%7E"},
      {"*-.@_", nsINetUtil::ESCAPE_XALPHAS, "*-.@_"},
      {"ab/", nsINetUtil::ESCAPE_ALL, "%61%62%2F"},
      {"", nsINetUtil::ESCAPE_URL_PATH, ""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " type " + std::to_string(c.type));
    nsAutoCString out;
    ASSERT_EQ(NS_OK, mNetUtil->EscapeString(nsDependentCString(c.input), c.type, out));
    EXPECT_EQ(c.expected, Str(out));
    nsAutoCString viaHelper;
    ASSERT_EQ(NS_OK, NS_Escape(nsDependentCString(c.input), c.type, viaHelper));
    EXPECT_EQ(c.expected, Str(viaHelper));
  }
}

// The types are separate choices and not bits to combine: 1, 2 and 4 are accepted, but 3 and 5 are
// refused.
TEST_F(EscapeTest, EscapeStringRefusesUnknownTypes) {
  for (uint32_t type : {3u, 5u, 8u, 0xffffffffu}) {
    // Filled beforehand to show that a refused call leaves the caller's string as it was.
    nsAutoCString out("untouched");
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mNetUtil->EscapeString("x"_ns, type, out)) << type;
    EXPECT_EQ(NS_ERROR_INVALID_ARG, NS_Escape("x"_ns, type, out)) << type;
    EXPECT_EQ("untouched", Str(out));
  }
}

// Without the forced flag, a "%" is encoded only where no two hex digits follow. In "a b/%41%zz%"
// the "%41" stays, while "%zz" and the last "%" become "%25zz" and "%25". The forced flag encodes
// the "%" of a valid escape too. Other flags choose which characters a part may hold (a file name
// may not hold "/") or narrow the work to ASCII or non-ASCII bytes.
TEST_F(EscapeTest, EscapeURLFollowsPartsAndModifiers) {
  const uint32_t dir = nsINetUtil::ESCAPE_URL_DIRECTORY;
  const EscapeCase cases[] = {
      // A valid escape stays one, so escaping twice changes nothing more.
      {"a b/%41%zz%", dir, "a%20b/%41%25zz%25"},
      {"a b/%41", dir | nsINetUtil::ESCAPE_URL_FORCED, "a%20b/%2541"},
      {"/dir/a;b=c@d:e", dir, "/dir/a;b=c@d:e"},
      {"a:b", dir | nsINetUtil::ESCAPE_URL_COLON, "a%3Ab"},
      {"a/b", nsINetUtil::ESCAPE_URL_FILE_BASENAME, "a%2Fb"},
      {"a?b#c", dir, "a%3Fb%23c"},
      {"q=1&r=/?", nsINetUtil::ESCAPE_URL_QUERY, "q=1&r=/?"},
      {"user@x:y", nsINetUtil::ESCAPE_URL_USERNAME, "user%40x%3Ay"},
      {"http+x", nsINetUtil::ESCAPE_URL_SCHEME, "http+x"},
      {"\xC3\xA9 x", dir | nsINetUtil::ESCAPE_URL_ONLY_ASCII, "\xC3\xA9%20x"},
      {"\xC3\xA9 x%", dir | nsINetUtil::ESCAPE_URL_ONLY_NONASCII, "%C3%A9 x%"},
      {"a\tb\x7f", dir, "a%09b%7F"},
      {"a\tb", dir | nsINetUtil::ESCAPE_URL_SKIP_CONTROL, "a\tb"},
      // 1040 = directory | forced: one canonical form however the input was escaped.
      {"/a b/c%20d", 1040, "/a%20b/c%2520d"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " flags " + std::to_string(c.type));
    nsAutoCString out;
    ASSERT_EQ(NS_OK, mNetUtil->EscapeURL(nsDependentCString(c.input), c.type, out));
    EXPECT_EQ(c.expected, Str(out));
    nsAutoCString viaHelper("stale text the helper must replace");
    // The helper answers whether escaping changed anything, yet fills the output either way:
    // "http+x" gives false and still has to replace the stale text.
    EXPECT_EQ(std::string(c.input) != c.expected,
              NS_EscapeURL(nsDependentCString(c.input), c.type, viaHelper));
    EXPECT_EQ(c.expected, Str(viaHelper));
  }
}

// A "%" that does not start a valid escape is copied and decoding goes on at the next character.
// In "%%41" the first "%" stays and "%41" gives "A"; in "%4%41" the "%4" stays and the rest again
// gives "A". The ASCII, non-ASCII and control flags leave the escapes they exclude encoded.
TEST_F(EscapeTest, UnescapeDecodesValidEscapesAndLeavesMalformedOnes) {
  const EscapeCase cases[] = {
      {"a%20b", 0, "a b"},
      {"%41%62%7e%7E", 0, "Ab~~"},
      {"%C3%A9", 0, "\xC3\xA9"},
      {"%", 0, "%"},
      {"%4", 0, "%4"},
      {"%zz", 0, "%zz"},
      {"100%", 0, "100%"},
      {"%%41", 0, "%A"},
      {"%4%41", 0, "%4A"},
      {"%2541", 0, "%41"},  // decoded once, not twice
      {"%C3%A9%20", nsINetUtil::ESCAPE_URL_ONLY_ASCII, "%C3%A9 "},
      {"%C3%A9%20", nsINetUtil::ESCAPE_URL_ONLY_NONASCII, "\xC3\xA9%20"},
      {"a%0Ab%20", nsINetUtil::ESCAPE_URL_SKIP_CONTROL, "a%0Ab "},
      {"a%20b", nsINetUtil::ESCAPE_URL_FORCED, "a b"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " flags " + std::to_string(c.type));
    nsAutoCString out;
    ASSERT_EQ(NS_OK, mNetUtil->UnescapeString(nsDependentCString(c.input), c.type, out));
    EXPECT_EQ(c.expected, Str(out));
    nsAutoCString inPlace(c.input);
    // The helper decodes within the string it is given and answers whether that string changed, so
    // malformed input such as "%zz" gives false.
    EXPECT_EQ(std::string(c.input) != c.expected, NS_UnescapeURL(inPlace, c.type));
    EXPECT_EQ(c.expected, Str(inPlace));
  }
  // A NUL byte is decoded like any other and kept inside the string.
  nsAutoCString withNul;
  ASSERT_EQ(NS_OK, mNetUtil->UnescapeString("a%00b"_ns, 0, withNul));
  // The length 3 is needed: built from the literal alone, the expected string would end at the NUL
  // and hold just "a".
  EXPECT_EQ(std::string("a\0b", 3), Str(withNul));
}

// The forced flag has each "%" of the input encoded, so after escaping a "%" can only start an
// escape and a single decoding restores the bytes.
TEST_F(EscapeTest, EveryByteSurvivesAForcedRoundTrip) {
  std::string everyByte;
  for (int i = 0; i < 256; ++i) everyByte += char(i);
  for (uint32_t flags : {uint32_t(esc_Directory | esc_Forced), uint32_t(esc_Query | esc_Forced),
                         uint32_t(esc_FileBaseName | esc_Forced)}) {
    nsAutoCString escaped;
    NS_EscapeURL(Bytes(everyByte), flags, escaped);
    // Escaped text must be printable ASCII without spaces. Bytes from 0x80 up fail the check
    // whether char is signed (negative, so not above 0x20) or unsigned (not below 0x7f).
    for (char c : Str(escaped)) EXPECT_TRUE(c > 0x20 && c < 0x7f) << int(c);
    nsAutoCString decoded;
    ASSERT_EQ(NS_OK, mNetUtil->UnescapeString(escaped, 0, decoded));
    EXPECT_EQ(everyByte, Str(decoded)) << flags;
  }
  // These are the four types EscapeString accepts, as against the refused ones tested above.
  for (uint32_t type : {0u, 1u, 2u, 4u}) {
    nsAutoCString escaped;
    ASSERT_EQ(NS_OK, NS_Escape(Bytes(everyByte), type, escaped));
    nsAutoCString decoded(escaped);
    NS_UnescapeURL(decoded);
    // XPALPHAS writes spaces as "+", which unescaping leaves alone.
    std::string expected = everyByte;
    // Each byte of everyByte sits at the index of its own value, so expected[' '] is the space at
    // index 32. XPALPHAS keeps a real "+" as well, so after decoding the two can't be told apart.
    if (type == nsINetUtil::ESCAPE_XPALPHAS) expected[' '] = '+';
    EXPECT_EQ(expected, Str(decoded)) << type;
  }
}

// The content-type parser of the net utility, over the header-parameter
// parser the HTTP engine uses too.
TEST_F(EscapeTest, ParseContentTypeGivesTypeAndCharset) {
  // The type is put in lower case, while the charset keeps its spelling and loses its quotes.
  // Parameter names match in either case. The last row has "charset=" inside a quoted name, which
  // must not be taken for a parameter.
  struct Row {
    const char* text;
    const char* type;
    const char* charset;
    bool hadCharset;
  } rows[] = {
      {"text/html", "text/html", "", false},
      {"Text/HTML; charset=ISO-8859-1", "text/html", "ISO-8859-1", true},
      {"image/svg+xml ; q=1 ; CHARSET=\"utf-8\"", "image/svg+xml", "utf-8", true},
      {"text/plain; name=\"a;charset=x\"", "text/plain", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    nsAutoCString type, charset;
    // Starts as the opposite of the expected answer, so a parser that never set it would fail the
    // row.
    bool had = !row.hadCharset;
    ASSERT_EQ(NS_OK, mNetUtil->ParseContentType(nsDependentCString(row.text), charset, &had, type));
    EXPECT_STREQ(row.type, type.get());
    EXPECT_STREQ(row.charset, charset.get());
    EXPECT_EQ(row.hadCharset, had);
  }
  // Text with no type, a parameter without "=" and a quoted value that is not closed are errors,
  // not a type without a charset.
  for (const char* text : {"", "text/html; charset", "text/html; charset=\"utf-8"}) {
    nsAutoCString type, charset;
    bool had = false;
    EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE,
              mNetUtil->ParseContentType(nsDependentCString(text), charset, &had, type))
        << text;
  }
}

}  // namespace
