// The loop's decisions on one request, each from a table of cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "loop/AuthDomains.h"
#include "loop/BodyRules.h"
#include "loop/CacheClass.h"
#include "loop/RefererCheck.h"
#include "loop/RequestFields.h"

namespace {

using namespace vemto::httpengine;

// Calls the request loop's decision functions directly with literal inputs, so no server, module
// or fixture takes part. The tests share no state and can run in any order. Most of them walk a
// table of rows in one loop and label a failure with the row's own text. The rows sit on both
// sides of each rule's edge, so a shifted rule fails on a named row.
TEST(RequestRulesTest, VersionedNames) {
  for (const char* path : {"/js/jquery-1.12.4.min.js", "/lib-1.2.3.png",
                           "/css/bundle-20200101T101010Z.css", "/a/b-10.20.30.40.woff2"})
    EXPECT_TRUE(IsVersionedName(path)) << path;
  // Near misses: two numbers instead of three, hyphens for dots, an empty number, a timestamp
  // without its final Z. A "min" between version and extension passes before ".js" above, but not
  // before ".png" here.
  for (const char* path : {"/lib-1.2.js", "/js/app.js", "/lib-1.2.3.bundle.js", "/x-2020-01-01.js",
                           "/lib-1.2.3.min.png", "/v-1.2.3/", "/lib-1..3.js", "/lib-1.2.3.",
                           "/b-20200101T101010.css", "/"})
    EXPECT_FALSE(IsVersionedName(path)) << path;
  EXPECT_TRUE(IsVersionQuery("v=3"));
  EXPECT_TRUE(IsVersionQuery("version=1.2"));
  // The version has to come first in the query: the same "v=3" after "x=1&" does not count.
  EXPECT_FALSE(IsVersionQuery("x=1&v=3"));
}

TEST(RequestRulesTest, AuthenticationDomains) {
  struct Row {
    const char* list;
    const char* path;
    const char* domain;  // null: no domain
  };
  // A domain covers itself and what lies below it after a slash, so "/admin" takes "/admin/x" but
  // not "/administrator". A trailing slash is dropped: "/a/" is reported as "/a". Items are split
  // at commas without trimming, so " /a" keeps its space and misses "/a".
  const Row rows[] = {
      {"/admin", "/admin", "/admin"},
      {"/admin", "/admin/x", "/admin"},
      {"/admin", "/administrator", nullptr},
      {"/a/,/b", "/a/x", "/a"},
      {"/a/,/b", "/b", "/b"},
      {"/a/,/b", "/c", nullptr},
      {"/", "/anything", ""},
      {"/", "/", ""},
      {"/a,", "/c", ""},
      {"/a,,/b", "/c", ""},
      {" /a", "/a", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.list) + " " + row.path);
    const auto domains = SplitAuthDomains(row.list);
    const nsCString* match = MatchAuthDomain(domains, row.path);
    if (!row.domain) {
      EXPECT_FALSE(match);
    } else {
      // Has to stop the test on null, because the next line dereferences the match.
      ASSERT_TRUE(match);
      EXPECT_STREQ(row.domain, match->get());
    }
  }
}

TEST(RequestRulesTest, CookiesAndQueryParametersByExactName) {
  using Value = std::optional<std::string_view>;
  EXPECT_EQ(Value("abc"), CookieValue("session=abc; other=1", "session"));
  EXPECT_EQ(Value("abc"), CookieValue("a=1;  session=abc", "session"));
  EXPECT_EQ(Value("none"), CookieValue("session=none", "session"));
  EXPECT_EQ(Value(""), CookieValue("session=", "session"));
  EXPECT_EQ(std::nullopt, CookieValue("mysession=abc", "session"));
  // The name ends at the first equals sign, so "session" inside the value of "x" is not found.
  EXPECT_EQ(std::nullopt, CookieValue("x=session=abc", "session"));
  EXPECT_EQ(Value("t"), QueryParameter("a=1&unique_token=t&opaque=o", "unique_token"));
  EXPECT_EQ(Value("o"), QueryParameter("a=1&unique_token=t&opaque=o", "opaque"));
  EXPECT_EQ(std::nullopt, QueryParameter("xunique_token=t", "unique_token"));
  EXPECT_EQ(std::nullopt, QueryParameter("a=unique_token=t", "unique_token"));
}

TEST(RequestRulesTest, RefererAndOriginMustNameTheHost) {
  struct Row {
    const char* source;
    const char* host;
    bool passes;
  };
  const Row rows[] = {
      {"http://[fe80::1]:8080/x", "[fe80::1]:8080", true},
      {"http://[fe80::1]:8080/x", "192.168.0.2:8080", false},
      {"http://[fe80:0::1]:8080/", "[fe80::1]:8080", true},
      {"http://10.0.0.5/x", "10.0.0.5:80", true},
      {"https://10.0.0.5/x", "10.0.0.5", true},
      {"https://10.0.0.5/x", "10.0.0.5:80", false},
      {"http://device:8080", "device:8080", true},
      {"http://evil:80/", "device", false},
      {"http://evil", "device", false},
      {"http://device:80x/", "device", false},
      {"ftp://device/", "device", false},
      {"http://device/", "", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.passes, SourceMatchesHost(row.source, row.host)) << row.source << " " << row.host;
}

TEST(RequestRulesTest, OnlyAnHttpOriginOfTheHostIsOwn) {
  const struct {
    const char* origin;
    bool own;
  } rows[] = {
      {"", true},
      {"http://device:8080", true},
      {"https://device:8080", true},
      {"http://evil.test:8080", false},
      {"null", false},
      {"chrome-extension://abcdefghijklmnop", false},
      {"moz-extension://0b7c0c4f-6a1b-4b1c-9f4c-1b2c3d4e5f60", false},
      {"file://", false},
      {"file:///home/user/page.html", false},
      {"HTTP://EVIL.TEST", false},
      {"HTTP://device:8080", false},
      {"app://device:8080", false},
      {"http://device:8080, http://evil.test", false},
      {"http://evil.test, http://device:8080", false},
      {"http://device:8080/", false},
      {"http://device:8080/path", false},
      {"http://device:8080 ", false},
      {"device:8080", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.own, OriginIsOwn(row.origin, "device:8080")) << row.origin;
}

TEST(RequestRulesTest, BodiesByMethod) {
  constexpr uint64_t kMax = 100;
  struct Row {
    const char* method;
    const char* type;
    bool chunked;
    uint64_t length;
    BodyVerdict verdict;
  };
  // The limit is inclusive: a PROPFIND of 100 bytes passes, one of 101 does not. GET refuses even
  // 5 bytes. PUT and multipart POST are exempt from the limit, so 1 << 30 passes, and both may be
  // chunked, whereas a chunked JSON-RPC POST is asked for a length.
  const Row rows[] = {
      {"GET", "", false, 0, BodyVerdict::Accept},
      {"GET", "", false, 5, BodyVerdict::PayloadTooLarge},
      {"HEAD", "", true, 0, BodyVerdict::LengthRequired},
      {"PROPFIND", "", false, 101, BodyVerdict::PayloadTooLarge},
      {"PROPFIND", "", false, 100, BodyVerdict::Accept},
      {"PROPFIND", "", false, 0, BodyVerdict::Accept},
      {"DELETE", "", false, 10, BodyVerdict::ReadWholeBeforeActing},
      {"UNLOCK", "", false, 10, BodyVerdict::ReadWholeBeforeActing},
      {"BREW", "", false, 10, BodyVerdict::ReadWholeBeforeActing},
      {"MOVE", "", true, 0, BodyVerdict::ReadChunkedWithinLimit},
      {"PROPFIND", "", true, 0, BodyVerdict::ReadChunkedWithinLimit},
      {"PUT", "", false, 1 << 30, BodyVerdict::Accept},
      {"PUT", "", true, 0, BodyVerdict::Accept},
      {"POST", "application/json+rpc", true, 0, BodyVerdict::LengthRequired},
      {"POST", "application/json+rpc", false, 101, BodyVerdict::PayloadTooLarge},
      {"POST", "application/json+rpc", false, 100, BodyVerdict::Accept},
      {"POST", "multipart/form-data; boundary=x", true, 0, BodyVerdict::Accept},
      {"POST", "multipart/form-data; boundary=x", false, 1 << 30, BodyVerdict::Accept},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.type);
    EXPECT_EQ(row.verdict, CheckBody({row.method, row.type, row.chunked, row.length, kMax}));
  }
}

}  // namespace
