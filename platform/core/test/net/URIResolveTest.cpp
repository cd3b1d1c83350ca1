// Resolution of relative references: RFC 3986 section 5.4's examples, through
// nsIURI::Resolve and through NewURI with a base.
#include <string>

#include "NetTestFixture.h"

namespace {

using URIResolveTest = NetTest;

struct ResolveCase {
  const char* reference;
  const char* expected;
};

// The last segment "d;p" and the query are dropped before a relative path is joined on. For
// "../g", "/b/c/" and "../g" give "/b/c/../g", which becomes "/b/g".
constexpr const char* kBase = "http://a/b/c/d;p?q";

// Section 5.4.1.
constexpr ResolveCase kNormalExamples[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g/"},  // the empty path of an authority is shown as "/"
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
};

// Section 5.4.2 (the strict reading for "http:g").
constexpr ResolveCase kAbnormalExamples[] = {
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

// A failed ASSERT returns from this helper alone, so the caller's loop goes on with the next row.
// The trace names the reference that failed.
void ExpectResolved(nsIURI* base, const ResolveCase& c) {
  SCOPED_TRACE(c.reference);
  nsAutoCString resolved;
  ASSERT_EQ(NS_OK, base->Resolve(nsDependentCString(c.reference), resolved));
  EXPECT_EQ(c.expected, Str(resolved));
}

TEST_F(URIResolveTest, NormalExamples) {
  nsCOMPtr<nsIURI> base = NewURI(kBase);
  ASSERT_TRUE(base);
  // The expected texts are all built on this base, so normalising must not have changed it.
  EXPECT_EQ(kBase, SpecOf(base));
  for (const ResolveCase& c : kNormalExamples) ExpectResolved(base, c);
}

TEST_F(URIResolveTest, AbnormalExamples) {
  nsCOMPtr<nsIURI> base = NewURI(kBase);
  ASSERT_TRUE(base);
  // A ".." above the root is dropped, so "../../../g" gives "/g". Dots in a query or fragment are
  // left alone, and a reference with a scheme is not merged with the base even when the scheme is
  // the same.
  for (const ResolveCase& c : kAbnormalExamples) ExpectResolved(base, c);
}

TEST_F(URIResolveTest, NewURIWithBaseAgreesWithResolve) {
  nsCOMPtr<nsIURI> base = NewURI(kBase);
  ASSERT_TRUE(base);
  for (const ResolveCase& c : kNormalExamples) {
    // Checked on its own after the loop.
    if (std::string(c.reference) == "g:h") continue;  // another scheme, another kind of URI
    SCOPED_TRACE(c.reference);
    nsCOMPtr<nsIURI> uri = NewURI(c.reference, base);
    EXPECT_EQ(c.expected, SpecOf(uri));
  }
  EXPECT_EQ("g:h", SpecOf(NewURI("g:h", base)));
}

TEST_F(URIResolveTest, EncodedDotSegmentsAreDotSegments) {
  nsCOMPtr<nsIURI> base = NewURI("http://host/a/b/c");
  ASSERT_TRUE(base);
  // The base folder is "/a/b/". In ".%2E/.%2e/x" both segments mean "..", so the first leaves
  // "/a/", the second "/", and the result is "/x". In "..%2fx" the escaped slash makes the whole
  // text one segment, which is no dot segment.
  const ResolveCase cases[] = {
      {"%2e%2e/x", "http://host/a/x"},
      {"%2E./x", "http://host/a/x"},
      {".%2E/.%2e/x", "http://host/x"},
      {"%2e/x", "http://host/a/b/x"},
      // Encoded slashes are data, not separators.
      {"..%2fx", "http://host/a/b/..%2fx"},
      {"a b/\xC3\xA9", "http://host/a/b/a%20b/%C3%A9"},
  };
  for (const ResolveCase& c : cases) ExpectResolved(base, c);
}

TEST_F(URIResolveTest, ResolveRefusesControlCharacters) {
  nsCOMPtr<nsIURI> base = NewURI(kBase);
  ASSERT_TRUE(base);
  nsAutoCString resolved;
  // The line break stands inside the reference, not at its edge where parsing trims white space.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, base->Resolve("g\nh"_ns, resolved));
}

}  // namespace
