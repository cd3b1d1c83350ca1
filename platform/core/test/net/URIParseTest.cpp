// Parsing URIs through the IO service: the parts of standard URLs, the
// simple form of schemes without authority, malformed input, and the
// service's handler lookup.
#include <string>

#include "NetTestFixture.h"
#include "nsIProtocolHandler.h"
#include "nsIURL.h"

namespace {

using URIParseTest = NetTest;

// Calls one string getter through a member pointer, so a table row can be checked against many
// getters. A failing getter gives the text "<error>", which shows up as a mismatch in EXPECT_EQ;
// SchemesWithoutAuthorityKeepTheirPath expects that text for GetHost.
std::string Get(nsIURI* uri, nsresult (nsIURI::*getter)(nsACString&)) {
  nsAutoCString value;
  if (NS_FAILED((uri->*getter)(value))) return "<error>";
  return Str(value);
}

// Takes getters that nsIURL declares itself, since a pointer to such a member does not convert to
// a pointer to a member of nsIURI.
std::string Get(nsIURL* url, nsresult (nsIURL::*getter)(nsACString&)) {
  nsAutoCString value;
  if (NS_FAILED((url->*getter)(value))) return "<error>";
  return Str(value);
}

// One input with the normalised text and the parts expected from it. The spec column is used
// twice: as the result of parsing the input, and as an input that must give itself again.
struct PartsCase {
  const char* input;
  const char* spec;
  const char* scheme;
  const char* userPass;
  // An IPv6 address stands here without its brackets; hostPort keeps them, since there they part
  // the address from the port.
  const char* host;
  const char* hostPort;
  int32_t port;
  // Holds the query and the fragment too, while ref has the fragment without its "#".
  const char* path;
  const char* ref;
};

TEST_F(URIParseTest, StandardURLParts) {
  // Scheme and host come out in lower case; user information and path keep theirs. Dot segments go
  // even when escaped: in "/a/./b/../c/%2e%2e/d" the first ".." takes away "b" and "%2e%2e" takes
  // away "c", which leaves "/a/d". A "%" without two hex digits after it becomes "%25", while a
  // well-formed "%41" stays as written and is not decoded.
  const PartsCase cases[] = {
      {"HTTP://User:Pw@Example.COM:8080/a/b.html?x=1#frag",
       "http://User:Pw@example.com:8080/a/b.html?x=1#frag", "http", "User:Pw", "example.com",
       "example.com:8080", 8080, "/a/b.html?x=1#frag", "frag"},
      {"http://[::1]:8443/x", "http://[::1]:8443/x", "http", "", "::1", "[::1]:8443", 8443, "/x",
       ""},
      {"http://[2001:DB8::7]/", "http://[2001:db8::7]/", "http", "", "2001:db8::7", "[2001:db8::7]",
       -1, "/", ""},
      {"http://example.com", "http://example.com/", "http", "", "example.com", "example.com", -1,
       "/", ""},
      // A default port is kept as given.
      {"http://example.com:80/", "http://example.com:80/", "http", "", "example.com",
       "example.com:80", 80, "/", ""},
      {"http://host:/x", "http://host/x", "http", "", "host", "host", -1, "/x", ""},
      {"ftp://u@host/", "ftp://u@host/", "ftp", "u", "host", "host", -1, "/", ""},
      {"http://host/a b/\xC3\xA9?q r#f g", "http://host/a%20b/%C3%A9?q%20r#f%20g", "http", "",
       "host", "host", -1, "/a%20b/%C3%A9?q%20r#f%20g", "f%20g"},
      {"http://host/a/./b/../c/%2e%2e/d", "http://host/a/d", "http", "", "host", "host", -1, "/a/d",
       ""},
      {"http://host/100%", "http://host/100%25", "http", "", "host", "host", -1, "/100%25", ""},
      {"http://host/%41%zz", "http://host/%41%25zz", "http", "", "host", "host", -1, "/%41%25zz",
       ""},
      {"  http://host/x \r\n", "http://host/x", "http", "", "host", "host", -1, "/x", ""},
      {"file:///tmp/x.txt", "file:///tmp/x.txt", "file", "", "", "", -1, "/tmp/x.txt", ""},
      {"file:/tmp/x.txt", "file:///tmp/x.txt", "file", "", "", "", -1, "/tmp/x.txt", ""},
      {"resource://APP/res/x.xml", "resource://app/res/x.xml", "resource", "", "app", "app", -1,
       "/res/x.xml", ""},
      {"x-custom://h:1/p", "x-custom://h:1/p", "x-custom", "", "h", "h:1", 1, "/p", ""},
  };
  for (const PartsCase& c : cases) {
    SCOPED_TRACE(c.input);
    nsresult rv = NS_OK;
    nsCOMPtr<nsIURI> uri = NewURI(c.input, nullptr, &rv);
    // Stops the test here, because the lines below call through uri.
    ASSERT_EQ(NS_OK, rv);
    EXPECT_EQ(c.spec, SpecOf(uri));
    EXPECT_EQ(c.scheme, Get(uri, &nsIURI::GetScheme));
    EXPECT_EQ(c.userPass, Get(uri, &nsIURI::GetUserPass));
    EXPECT_EQ(c.host, Get(uri, &nsIURI::GetHost));
    EXPECT_EQ(c.hostPort, Get(uri, &nsIURI::GetHostPort));
    // Starts at a value that no row expects, so a getter that leaves it alone is noticed.
    int32_t port = 0;
    ASSERT_EQ(NS_OK, uri->GetPort(&port));
    EXPECT_EQ(c.port, port);
    EXPECT_EQ(c.path, Get(uri, &nsIURI::GetPath));
    EXPECT_EQ(c.ref, Get(uri, &nsIURI::GetRef));
    // The normalised text reads back as the same URI.
    EXPECT_EQ(c.spec, SpecOf(NewURI(c.spec)));
  }
}

TEST_F(URIParseTest, UserInfoAndPrePath) {
  nsCOMPtr<nsIURI> uri = NewURI("https://al ice:p@ss:w@host:8443/x?y");
  ASSERT_TRUE(uri);
  // The last "@" ends the user information; the first ":" splits it.
  EXPECT_EQ("al%20ice", Get(uri, &nsIURI::GetUsername));
  // The earlier "@" is escaped, so the text splits at the same place when it is read again. The
  // second ":" needs no escape, as the first one has already ended the user name.
  EXPECT_EQ("p%40ss:w", Get(uri, &nsIURI::GetPassword));
  EXPECT_EQ("https://al%20ice:p%40ss:w@host:8443", Get(uri, &nsIURI::GetPrePath));
  ASSERT_EQ(NS_OK, uri->SetUsername("bob"_ns));
  // An empty password takes its ":" away too: the result has "bob@", not "bob:@".
  ASSERT_EQ(NS_OK, uri->SetPassword(""_ns));
  EXPECT_EQ("https://bob@host:8443/x?y", SpecOf(uri));
  // With no user information left, the "@" goes as well.
  ASSERT_EQ(NS_OK, uri->SetUserPass(""_ns));
  EXPECT_EQ("https://host:8443/x?y", SpecOf(uri));
}

// Reads the parts of one URL, then changes it step by step. Each expected text builds on the
// setters before it, so moving or dropping a step changes the ones that follow.
TEST_F(URIParseTest, URLPathParts) {
  nsCOMPtr<nsIURL> url = do_QueryInterface(NewURI("http://h/dir/sub/file.tar.gz?q=1#r"));
  ASSERT_TRUE(url);
  EXPECT_EQ("/dir/sub/file.tar.gz", Get(url, &nsIURL::GetFilePath));
  EXPECT_EQ("/dir/sub/", Get(url, &nsIURL::GetDirectory));
  EXPECT_EQ("file.tar.gz", Get(url, &nsIURL::GetFileName));
  // The name splits at its last dot, so "file.tar.gz" has the base "file.tar" and the extension
  // "gz".
  EXPECT_EQ("file.tar", Get(url, &nsIURL::GetFileBaseName));
  EXPECT_EQ("gz", Get(url, &nsIURL::GetFileExtension));
  EXPECT_EQ("q=1", Get(url, &nsIURL::GetQuery));

  // The leading dot is optional and is not doubled: "file.tar" with ".txt" gives "file.tar.txt".
  ASSERT_EQ(NS_OK, url->SetFileExtension(".txt"_ns));
  EXPECT_EQ("http://h/dir/sub/file.tar.txt?q=1#r", SpecOf(url));
  // Replaces the whole base "file.tar" and keeps the extension set just before.
  ASSERT_EQ(NS_OK, url->SetFileBaseName("a b"_ns));
  EXPECT_EQ("http://h/dir/sub/a%20b.txt?q=1#r", SpecOf(url));
  // A name never adds directories.
  ASSERT_EQ(NS_OK, url->SetFileName("x/../y"_ns));
  // The slashes became "%2F", so ".." is no segment of its own and is not resolved.
  EXPECT_EQ("http://h/dir/sub/x%2F..%2Fy?q=1#r", SpecOf(url));
  // Given without a closing slash, which the setter supplies before the file name.
  ASSERT_EQ(NS_OK, url->SetDirectory("/other"_ns));
  EXPECT_EQ("http://h/other/x%2F..%2Fy?q=1#r", SpecOf(url));
  // A file path ends before the query, so "?" and "#" are data here and become "%3F" and "%23".
  // The dot segments are still resolved: "/p/../q" becomes "/q". The old query and fragment stay.
  ASSERT_EQ(NS_OK, url->SetFilePath("/p/../q?#"_ns));
  EXPECT_EQ("http://h/q%3F%23?q=1#r", SpecOf(url));
  // A leading "?" here, or "#" in SetRef below, is taken as the separator and not doubled.
  ASSERT_EQ(NS_OK, url->SetQuery("?a b"_ns));
  ASSERT_EQ(NS_OK, url->SetRef("#s"_ns));
  EXPECT_EQ("http://h/q%3F%23?a%20b#s", SpecOf(url));
  // An empty value removes the separator with the part, so the result ends in neither "?" nor "#".
  ASSERT_EQ(NS_OK, url->SetQuery(""_ns));
  ASSERT_EQ(NS_OK, url->SetRef(""_ns));
  EXPECT_EQ("http://h/q%3F%23", SpecOf(url));
  // Unlike SetFilePath, this takes the query and the fragment from its argument.
  ASSERT_EQ(NS_OK, url->SetPath("/n?m#k"_ns));
  EXPECT_EQ("http://h/n?m#k", SpecOf(url));
  // Without the cast both overloads of Get would fit equally well, since a pointer to a base class
  // member converts to one of the derived class, and the call would be ambiguous.
  EXPECT_EQ("k", Get(static_cast<nsIURI*>(url), &nsIURI::GetRef));
}

TEST_F(URIParseTest, AuthoritySetters) {
  nsCOMPtr<nsIURI> uri = NewURI("http://h/p");
  ASSERT_TRUE(uri);
  // The colons inside the brackets belong to the address; the port starts after "]".
  ASSERT_EQ(NS_OK, uri->SetHostPort("[::2]:81"_ns));
  EXPECT_EQ("http://[::2]:81/p", SpecOf(uri));
  ASSERT_EQ(NS_OK, uri->SetHost("Other.Example"_ns));
  // SetHost takes a host alone, so port 81 has to be removed by its own call; -1 means no port.
  ASSERT_EQ(NS_OK, uri->SetPort(-1));
  ASSERT_EQ(NS_OK, uri->SetScheme("HTTPS"_ns));
  EXPECT_EQ("https://other.example/p", SpecOf(uri));
  // One above the highest port, 65535. On the low side -1 is valid as "no port", so -2 is the
  // first value refused.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, uri->SetPort(65536));
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, uri->SetPort(-2));
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, uri->SetHost("a b"_ns));
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, uri->SetHostPort("h:99999"_ns));
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, uri->SetScheme("1x"_ns));
  // None of the five refused calls left a partial change behind.
  EXPECT_EQ("https://other.example/p", SpecOf(uri));
}

TEST_F(URIParseTest, MalformedInputIsRefused) {
  // These are parsed without a base, so the relative path has nothing to resolve against. The last
  // string is written in two pieces because "\x7f" followed directly by "a" would be read as one
  // longer hex escape.
  const char* cases[] = {
      "",
      "   ",
      "http",
      "://x",
      "1http://x/",
      "/relative/without/base",
      "http://[::1/",
      "http://[zz::1]/",
      "http://[::1]x/",
      "http://host:99999/",
      "http://host:12345678901234567890/",
      "http://host:8a/",
      "http://host:-1/",
      "http://ho st/",
      "http://ho<st/",
      "http://a\tb/",
      "http://host/a\nb",
      "http://host/\x01",
      "about:bl\x7f"
      "ank",
  };
  for (const char* spec : cases) {
    SCOPED_TRACE(spec);
    // Set to success before each call, so the check of rv shows that NewURI itself reported the
    // error.
    nsresult rv = NS_OK;
    EXPECT_FALSE(NewURI(spec, nullptr, &rv));
    EXPECT_EQ(NS_ERROR_MALFORMED_URI, rv);
  }
  // An embedded NUL byte is a control character like the others.
  nsresult rv = NS_OK;
  EXPECT_FALSE(NewURI(std::string("http://h/a\0b", 12), nullptr, &rv));
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, rv);
}

// Pins down that 9 MiB is too long and that about 100 KB is not; the exact limit between them is
// left open.
TEST_F(URIParseTest, HugeSpecIsRefusedAndLargeOneAccepted) {
  const std::string prefix = "http://host/";
  nsresult rv = NS_OK;
  EXPECT_FALSE(NewURI(prefix + std::string(9 * 1024 * 1024, 'a'), nullptr, &rv));
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, rv);
  // Ends in 2000 slashes and "..", so the dot segment step meets a long run of empty segments.
  // Acceptance is checked here, not the resulting text.
  const std::string large = prefix + std::string(100000, 'a') + std::string(2000, '/') + "..";
  EXPECT_TRUE(NewURI(large));
}

TEST_F(URIParseTest, SetSpecKeepsOldValueOnFailure) {
  nsCOMPtr<nsIURI> uri = NewURI("http://h/p#r");
  ASSERT_TRUE(uri);
  // The scheme and host are good and the port is not, so parts read before the error must not
  // reach the stored value.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, uri->SetSpec("http://h:x/"_ns));
  EXPECT_EQ("http://h/p#r", SpecOf(uri));
  ASSERT_EQ(NS_OK, uri->SetSpec("HTTP://other/q"_ns));
  EXPECT_EQ("http://other/q", SpecOf(uri));
}

TEST_F(URIParseTest, EqualityCloneAndRef) {
  nsCOMPtr<nsIURI> a = NewURI("HTTP://Host/p?q#one");
  nsCOMPtr<nsIURI> b = NewURI("http://host/p?q#two");
  ASSERT_TRUE(a && b);
  // Starts as the opposite of the expected answer, so an Equals that never writes it would fail
  // the test.
  bool result = true;
  ASSERT_EQ(NS_OK, a->Equals(b, &result));
  EXPECT_FALSE(result);
  ASSERT_EQ(NS_OK, a->EqualsExceptRef(b, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ("http://host/p?q", Get(a, &nsIURI::GetSpecIgnoringRef));
  ASSERT_EQ(NS_OK, a->GetHasRef(&result));
  EXPECT_TRUE(result);

  nsCOMPtr<nsIURI> copy;
  ASSERT_EQ(NS_OK, a->Clone(getter_AddRefs(copy)));
  ASSERT_EQ(NS_OK, a->Equals(copy, &result));
  EXPECT_TRUE(result);
  // The copy is independent of the original.
  ASSERT_EQ(NS_OK, copy->SetRef(""_ns));
  ASSERT_EQ(NS_OK, copy->GetHasRef(&result));
  EXPECT_FALSE(result);
  EXPECT_EQ("http://host/p?q#one", SpecOf(a));

  // The scheme is compared without regard to case; the URI itself stores "http".
  ASSERT_EQ(NS_OK, a->SchemeIs("HTTP", &result));
  EXPECT_TRUE(result);
  ASSERT_EQ(NS_OK, a->SchemeIs("https", &result));
  EXPECT_FALSE(result);
  // Null is a valid argument: the call succeeds and the answer is false.
  ASSERT_EQ(NS_OK, a->Equals(nullptr, &result));
  EXPECT_FALSE(result);
}

TEST_F(URIParseTest, NonASCIIHostsAndAsciiForms) {
  // The literal is split after "\xBC" because the "c" of "cher" is a hex digit and would be taken
  // into the escape.
  nsCOMPtr<nsIURI> uri = NewURI(
      "http://b\xC3\xBC"
      "cher.example/\xC3\xA9");
  ASSERT_TRUE(uri);
  EXPECT_EQ(
      "b\xC3\xBC"
      "cher.example",
      Get(uri, &nsIURI::GetHost));
  // The ASCII form escapes the UTF-8 bytes one by one, so C3 BC becomes "%C3%BC"; it is not
  // Punycode.
  EXPECT_EQ("b%C3%BCcher.example", Get(uri, &nsIURI::GetAsciiHost));
  EXPECT_EQ("http://b%C3%BCcher.example/%C3%A9", Get(uri, &nsIURI::GetAsciiSpec));
}

// For schemes without an authority the path is all the text after the first colon, fragment
// included.
struct SimpleCase {
  const char* input;
  const char* spec;
  const char* scheme;
  const char* path;
  const char* ref;
};

TEST_F(URIParseTest, SchemesWithoutAuthorityKeepTheirPath) {
  // Apart from the scheme's case the text stays as written: the space in the "data:" row is not
  // escaped, as it would be in a standard URL.
  const SimpleCase cases[] = {
      {"about:blank", "about:blank", "about", "blank", ""},
      {"ABOUT:Blank", "about:Blank", "about", "Blank", ""},
      {"data:text/plain,a b#x", "data:text/plain,a b#x", "data", "text/plain,a b#x", "x"},
      {"javascript:void(0)", "javascript:void(0)", "javascript", "void(0)", ""},
      {"mailto:a@b.example", "mailto:a@b.example", "mailto", "a@b.example", ""},
      {"urn:", "urn:", "urn", "", ""},
  };
  for (const SimpleCase& c : cases) {
    SCOPED_TRACE(c.input);
    nsCOMPtr<nsIURI> uri = NewURI(c.input);
    ASSERT_TRUE(uri);
    EXPECT_EQ(c.spec, SpecOf(uri));
    EXPECT_EQ(c.scheme, Get(uri, &nsIURI::GetScheme));
    EXPECT_EQ(c.path, Get(uri, &nsIURI::GetPath));
    EXPECT_EQ(c.ref, Get(uri, &nsIURI::GetRef));
    // Asking for a host is an error for these URIs, not an empty answer.
    EXPECT_EQ("<error>", Get(uri, &nsIURI::GetHost));
    nsCOMPtr<nsIURL> url = do_QueryInterface(uri);
    EXPECT_FALSE(url);
    nsCOMPtr<nsIURI> copy;
    ASSERT_EQ(NS_OK, uri->Clone(getter_AddRefs(copy)));
    bool same = false;
    ASSERT_EQ(NS_OK, uri->Equals(copy, &same));
    EXPECT_TRUE(same);
  }
  nsCOMPtr<nsIURI> about = NewURI("about:blank");
  ASSERT_TRUE(about);
  nsAutoCString resolved;
  // A path without hierarchy has nothing to merge a relative name with, so a lone fragment
  // resolves and "other" below is refused.
  ASSERT_EQ(NS_OK, about->Resolve("#top"_ns, resolved));
  EXPECT_EQ("about:blank#top", Str(resolved));
  EXPECT_EQ("about:blank#top", SpecOf(NewURI("#top", about)));
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, about->Resolve("other"_ns, resolved));
}

TEST_F(URIParseTest, ProtocolHandlersByScheme) {
  bool offline = true;
  ASSERT_EQ(NS_OK, mIO->GetOffline(&offline));
  EXPECT_FALSE(offline);

  struct HandlerCase {
    const char* scheme;
    const char* reportedScheme;
    int32_t defaultPort;
  };
  // A well-formed scheme that has no handler of its own still gets one, which reports that scheme
  // and no default port. "HTTPS" shows that the lookup ignores case.
  const HandlerCase cases[] = {
      {"http", "http", 80},         {"HTTPS", "https", 443},        {"file", "file", -1},
      {"resource", "resource", -1}, {"x-unknown", "x-unknown", -1},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.scheme);
    nsCOMPtr<nsIProtocolHandler> handler;
    ASSERT_EQ(NS_OK, mIO->GetProtocolHandler(c.scheme, getter_AddRefs(handler)));
    nsAutoCString scheme;
    ASSERT_EQ(NS_OK, handler->GetScheme(scheme));
    EXPECT_EQ(c.reportedScheme, Str(scheme));
    int32_t port = 0;
    ASSERT_EQ(NS_OK, handler->GetDefaultPort(&port));
    EXPECT_EQ(c.defaultPort, port);
  }
  // What is refused is text that cannot be a scheme: empty, starting with a digit, or holding a
  // space, a slash or a query.
  for (const char* bad : {"", "1x", "a b", "x/y", "x?name=file"}) {
    nsCOMPtr<nsIProtocolHandler> handler;
    EXPECT_EQ(NS_ERROR_UNKNOWN_PROTOCOL, mIO->GetProtocolHandler(bad, getter_AddRefs(handler)))
        << bad;
    // A failed lookup leaves the out pointer null.
    EXPECT_FALSE(handler);
  }
}

}  // namespace
