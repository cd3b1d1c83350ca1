// Request heads read through nsHttpdHeaderParser: what an accepted head
// gives, which heads are refused and with what, and that the bytes after a
// head stay in the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "mozilla/RefPtr.h"
#include "nsIThread.h"
#include "nsReadableUtils.h"
#include "nsThreadUtils.h"
#include "parser/nsHttpdHeaderParser.h"
#include "streams/nsHttpdBufferedInputStream.h"

namespace {

constexpr uint32_t kMaxHead = nsHttpdHeaderParser::kMaxHeadSize;

// An HTTP/1.1 request with its one Host line, unless `headers` brings one.
std::string Request(const std::string& target, const std::string& headers = "",
                    const std::string& method = "GET") {
  const bool hasHost =
      headers.find("Host:") != std::string::npos || headers.find("Host :") != std::string::npos;
  return method + " " + target + " HTTP/1.1\r\n" + (hasHost ? "" : "Host: h\r\n") + headers +
         "\r\n";
}

// A head of exactly `size` bytes: after `prefix`, one header line padded to fit.
std::string HeadOfSize(const std::string& prefix, size_t size) {
  const std::string line = "X-Fill: ";
  const size_t fixed = prefix.size() + line.size() + 4;  // the two line ends
  return prefix + line + std::string(size - fixed, 'f') + "\r\n\r\n";
}

class HeaderParserTest : public ComponentModelTest {
 protected:
  nsresult Parse(const std::string& bytes, bool headersOnly = false) {
    mParser->Reset();
    mSource = new ScriptedSource(bytes);
    // As the request loop reads a request.
    nsresult rv = mParser->Parse(mSource, headersOnly);
    if (NS_SUCCEEDED(rv) && !headersOnly) rv = mParser->CheckRequestHead();
    return rv;
  }

  // Parses from a scripted socket, read through the request loop's buffered
  // reader when `buffered`; `rest` receives what the stream still holds.
  nsresult ParseThrough(const std::string& bytes, bool headersOnly, bool buffered,
                        std::string& rest) {
    mParser->Reset();
    mSource = new ScriptedSource(bytes, 700);
    nsCOMPtr<nsIInputStream> stream = mSource.get();
    if (buffered) {
      RefPtr<nsHttpdBufferedInputStream> reader = new nsHttpdBufferedInputStream();
      nsresult rv = reader->Init(mSource, 4096);
      if (NS_FAILED(rv)) return rv;
      reader->EnableBuffering();
      stream = reader;
    }
    const nsresult rv = mParser->Parse(stream, headersOnly);
    rest.clear();
    ReadToEnd(stream, rest);
    return rv;
  }

  std::string Method() {
    nsAutoCString value;
    mParser->GetMethod(value);
    return value.get();
  }
  std::string RequestLineMethod() {
    nsAutoCString value;
    mParser->GetRequestLineMethod(value);
    return value.get();
  }
  std::string CPath() {
    nsAutoCString value;
    mParser->GetCPath(value);
    return value.get();
  }
  std::string Path() {
    nsAutoString value;
    mParser->GetPath(value);
    return NS_ConvertUTF16toUTF8(value).get();
  }
  std::string Query() {
    nsAutoString value;
    mParser->GetQuery(value);
    return NS_ConvertUTF16toUTF8(value).get();
  }
  std::string CQuery() {
    nsAutoCString value;
    mParser->GetCQuery(value);
    return value.get();
  }
  bool HasQuery() {
    bool has = false;
    mParser->HasQuery(&has);
    return has;
  }
  std::string Header(const char* name) {
    nsAutoCString value;
    mParser->GetHeader(nsDependentCString(name), value);
    return value.get();
  }
  int32_t Depth() {
    int32_t depth = 99;
    mParser->GetDepth(&depth);
    return depth;
  }

  RefPtr<nsHttpdHeaderParser> mParser = new nsHttpdHeaderParser();
  RefPtr<ScriptedSource> mSource;
};

TEST_F(HeaderParserTest, RequestLineGivesMethodPathAndQuery) {
  const struct {
    std::string head;
    const char* cpath;
    const char* path;
    bool hasQuery;
    const char* cquery;
    const char* query;
  } cases[] = {
      {Request("/a%20b?x=%41"), "/a%20b", "/a b", true, "x=%41", "x=A"},
      {Request("/a//b//c"), "/a/b/c", "/a/b/c", false, "", ""},
      // Already canonical as sent: taken as it is.
      {Request("/d-i_r.x~Y9/f.txt"), "/d-i_r.x~Y9/f.txt", "/d-i_r.x~Y9/f.txt", false, "", ""},
      {Request("/a/.../b./"), "/a/.../b./", "/a/.../b./", false, "", ""},
      {Request("/"), "/", "/", false, "", ""},
      {Request("http://Example:8080/x/y?q"), "/x/y", "/x/y", true, "q", "q"},
      {Request("HTTPS://example"), "/", "/", false, "", ""},
      {Request("/x%2Fy"), "/x/y", "/x/y", false, "", ""},
      {Request("/x%5cy"), "/x/y", "/x/y", false, "", ""},
      {Request("/x\\y"), "/x/y", "/x/y", false, "", ""},
      {Request("/p?"), "/p", "/p", true, "", ""},
      {Request("/%C3%A9t%C3%A9"), "/%C3%A9t%C3%A9", "/\u00e9t\u00e9", false, "", ""},
      // Not UTF-8: each byte is one character.
      {Request("/%E9"), "/%E9", "/\u00e9", false, "", ""},
      {Request("/a%252e%252e/b"), "/a%252e%252e/b", "/a%2e%2e/b", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    ASSERT_EQ(NS_OK, Parse(c.head));
    EXPECT_EQ("GET", Method());
    EXPECT_EQ(c.cpath, CPath());
    EXPECT_EQ(c.path, Path());
    EXPECT_EQ(c.hasQuery, HasQuery());
    EXPECT_EQ(c.cquery, CQuery());
    EXPECT_EQ(c.query, Query());
  }
}

TEST_F(HeaderParserTest, HeaderLinesAreStoredByLowerCaseNameFirstOneWinning) {
  ASSERT_EQ(NS_OK, Parse(Request("/",
                                 "Host:example\r\n"
                                 "Accept: a\r\n"
                                 "accept: b\r\n"
                                 "X-Padded:   v w  \r\n"
                                 "X-Folded: a\r\n b\r\n"
                                 "X-Tab-Folded: a\r\n\tb  c\r\n")));
  EXPECT_EQ("example", Header("host"));
  EXPECT_EQ("", Header("Host"));
  EXPECT_EQ("a", Header("accept"));
  EXPECT_EQ("v w", Header("x-padded"));
  EXPECT_EQ("a b", Header("x-folded"));
  EXPECT_EQ("a b  c", Header("x-tab-folded"));
  EXPECT_EQ("", Header("missing"));
}

TEST_F(HeaderParserTest, ValuesMayBeEmptyOrHoldTabs) {
  ASSERT_EQ(NS_OK, Parse(Request("/", "X-Empty:\r\nX-Tab:\ta\tb\t\r\nX-Folded:\r\n c\r\n")));
  EXPECT_EQ("", Header("x-empty"));
  EXPECT_EQ("a\tb", Header("x-tab"));
  EXPECT_EQ("c", Header("x-folded"));
}

TEST_F(HeaderParserTest, VersionHostAndCodingLinesAreReadForFraming) {
  ASSERT_EQ(NS_OK, Parse("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(mParser->IsHttp10());
  ASSERT_EQ(NS_OK,
            Parse(Request("/", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n")));
  EXPECT_FALSE(mParser->IsHttp10());
  EXPECT_EQ("gzip, chunked", Header("transfer-encoding"));
  // An absolute target's authority stands for the Host line.
  ASSERT_EQ(NS_OK, Parse(Request("http://target:81/x", "Host: other\r\n")));
  EXPECT_EQ("target:81", Header("host"));
}

TEST_F(HeaderParserTest, MethodOverrideCountsOnPostOnlyAndIsNeverStored) {
  const struct {
    const char* method;
    const char* effective;
  } cases[] = {{"POST", "DELETE"}, {"GET", "GET"}, {"PUT", "PUT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_EQ(NS_OK, Parse(Request("/", "X-HTTP-Method-Override: DELETE\r\n", c.method)));
    EXPECT_EQ(c.effective, Method());
    EXPECT_EQ(c.method, RequestLineMethod());
    EXPECT_EQ("", Header("x-http-method-override"));
  }
}

TEST_F(HeaderParserTest, DepthReadsInfinityAndNonNegativeNumbersOnly) {
  const struct {
    const char* headers;
    int32_t depth;
  } cases[] = {
      {"Depth: infinity\r\n", -1},   {"Depth: 1\r\n", 1},
      {"Depth: 0\r\n", 0},           {"Depth: -1\r\n", 0},
      {"Depth: abc\r\n", 0},         {"Depth: 1x\r\n", 0},
      {"Depth: 99999999999\r\n", 0}, {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    ASSERT_EQ(NS_OK, Parse(Request("/", c.headers)));
    EXPECT_EQ(c.depth, Depth());
  }
}

TEST_F(HeaderParserTest, MiniRedirPathsGainTheirTrailingSlash) {
  const struct {
    const char* target;
    const char* agent;
    bool fixed;
    const char* path;
  } cases[] = {
      {"/dav", "Microsoft-WebDAV-MiniRedir/10.0", true, "/dav/"},
      {"/dav/", "Microsoft-WebDAV-MiniRedir/10.0", false, "/dav/"},
      {"/dav", "microsoft-webdav-miniredir/10.0", false, "/dav"},
      {"/dav", "curl/8", false, "/dav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + std::string(" ") + c.agent);
    ASSERT_EQ(NS_OK, Parse(Request(c.target, std::string("User-Agent: ") + c.agent + "\r\n")));
    bool fixed = !c.fixed;
    ASSERT_EQ(NS_OK, mParser->FixMiniRedirPath(&fixed));
    EXPECT_EQ(c.fixed, fixed);
    EXPECT_EQ(c.path, Path());
    EXPECT_EQ(c.path, CPath());
  }
}

TEST_F(HeaderParserTest, RefusedHeadsAnswerWhatTheLoopNeedsToKnow) {
  const struct {
    std::string head;
    nsresult result;
  } cases[] = {
      // Paths that would leave the root or hide a NUL once decoded.
      {Request("/x/%2e%2e/admin/f"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/%2e%2e/%2e%2e/etc/passwd"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/a/.%2E/b"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/a/%2e/b"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/a/%2e%2e%2fb"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/a.txt%00.png"), NS_ERROR_HTTPD_BAD_PATH},
      // Dot segments, literal ones too: the client means another path.
      {Request("/a/../b"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/../x"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/a/./b"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/a%5c..%5cb"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("http://h/a/../b"), NS_ERROR_HTTPD_BAD_PATH},
      // Absolute targets without a host, or with credentials.
      {Request("http:///x"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("http://user@h/x"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("ftp://h/x"), NS_ERROR_HTTPD_BAD_PATH},
      // A fragment is no part of a target, however it is spelt.
      {Request("/p#frag"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/p?q=1#frag"), NS_ERROR_HTTPD_BAD_PATH},
      {Request("/p?#"), NS_ERROR_HTTPD_BAD_PATH},
      {"GET /a# HTTP/1.1\r\n\r\n", NS_ERROR_HTTPD_BAD_PATH},
      // Which site is meant, and in which protocol, must be clear.
      {"GET / HTTP/1.1\r\n\r\n", NS_ERROR_HTTPD_BAD_REQUEST},
      {Request("/", "Host: a\r\nHost: a\r\n"), NS_ERROR_HTTPD_BAD_REQUEST},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", NS_ERROR_HTTPD_VERSION_NOT_SUPPORTED},
      {"GET / HTTP/0.9\r\nHost: a\r\n\r\n", NS_ERROR_HTTPD_VERSION_NOT_SUPPORTED},
      // Blanks before a colon are answered, not dropped.
      {Request("/", "Host : a\r\n"), NS_ERROR_HTTPD_BAD_REQUEST},
      {Request("/", "X-A\t: a\r\n"), NS_ERROR_HTTPD_BAD_REQUEST},
      // Heads outside the grammar.
      {"GET / HTTP/1.1\n\n", NS_ERROR_FAILURE},
      {"GET / HTTP/1.1\nHost: a\r\n\r\n", NS_ERROR_FAILURE},
      {"GET / HTTP/1.1\r\nHost: a\n\r\n", NS_ERROR_FAILURE},
      {Request("/", "Host: a\rb\r\n"), NS_ERROR_FAILURE},
      {Request("/", std::string("Host: a\0b\r\n", 11)), NS_ERROR_FAILURE},
      {Request("/", " Host: a\r\n"), NS_ERROR_FAILURE},
      {"GET  / HTTP/1.1\r\n\r\n", NS_ERROR_FAILURE},
      {"GET / HTTP/1.10\r\n\r\n", NS_ERROR_FAILURE},
      {"GET / http/1.1\r\n\r\n", NS_ERROR_FAILURE},
      {"GET /a?b?c HTTP/1.1\r\n\r\n", NS_ERROR_FAILURE},
      {"GET / HTTP/1.1\r\nHost: a\r\n", NS_ERROR_FAILURE},
      {"GET / HTTP/1.1\r\nHost: a\r\nX:", NS_ERROR_FAILURE},
      {"", NS_ERROR_FAILURE},
      // Too long, even when all else is fine.
      {HeadOfSize("GET / HTTP/1.1\r\n", kMaxHead + 1), NS_ERROR_HTTPD_HEAD_TOO_LARGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 60));
    EXPECT_EQ(c.result, Parse(c.head));
    // A refused path is never handed out.
    if (c.result == NS_ERROR_HTTPD_BAD_PATH) {
      EXPECT_EQ("/", Path());
      EXPECT_EQ("/", CPath());
    }
  }
}

TEST_F(HeaderParserTest, HeadLimitCountsEveryByteUpToTheEmptyLine) {
  // A buffered stream hands the parser whole segments: the limit and the
  // head's end hold there as they do byte by byte.
  for (bool buffered : {false, true}) {
    for (bool headersOnly : {false, true}) {
      SCOPED_TRACE(std::string(buffered ? "buffered " : "") +
                   (headersOnly ? "headers only" : "request"));
      const std::string prefix = headersOnly ? "" : "GET / HTTP/1.1\r\nHost: h\r\n";
      std::string rest;
      EXPECT_EQ(NS_OK,
                ParseThrough(HeadOfSize(prefix, kMaxHead) + "body", headersOnly, buffered, rest));
      EXPECT_EQ("body", rest);

      EXPECT_EQ(NS_ERROR_HTTPD_HEAD_TOO_LARGE,
                ParseThrough(HeadOfSize(prefix, kMaxHead + 1), headersOnly, buffered, rest));
      EXPECT_EQ(1u, rest.size());  // the limit, and not a byte more, was read
    }
  }
}

TEST_F(HeaderParserTest, HeadersOnlyReadsAPartHead) {
  ASSERT_EQ(NS_OK, Parse("Content-Disposition: form-data; name=\"f\"\r\n\r\npart", true));
  EXPECT_EQ("GET", Method());
  EXPECT_EQ("/", Path());
  EXPECT_EQ("form-data; name=\"f\"", Header("content-disposition"));
  EXPECT_EQ("part", mSource->Rest());
}

TEST_F(HeaderParserTest, ResetForgetsTheLastHead) {
  ASSERT_EQ(NS_OK, Parse(Request("/a?b", "Depth: 1\r\n", "POST")));
  mParser->Reset();
  EXPECT_EQ("", Method());
  EXPECT_EQ("/", Path());
  EXPECT_FALSE(HasQuery());
  EXPECT_EQ("", Header("depth"));
}

// The bytes after a head belong to the body (or to the next request):
// whatever the stream, none of them is taken by the parser.
TEST_F(HeaderParserTest, EveryBodyByteStaysReadable) {
  const std::string body(10000, 'b');
  const std::string bytes = Request("/up", "Content-Length: 10000\r\n", "PUT") + body +
                            Request("/next", "", "GET") + "tail";
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    RefPtr<ScriptedSource> socket = new ScriptedSource(bytes, 700);
    nsCOMPtr<nsIInputStream> stream = socket.get();
    RefPtr<nsHttpdBufferedInputStream> reader;
    if (buffered) {
      reader = new nsHttpdBufferedInputStream();
      ASSERT_EQ(NS_OK, reader->Init(socket, 4096));
      stream = reader;
    }

    mParser->Reset();
    ASSERT_EQ(NS_OK, mParser->Parse(stream, false));
    std::string read(body.size(), '\0');
    uint32_t got = 0;
    for (uint32_t n = 0; got < body.size(); got += n) {
      ASSERT_EQ(NS_OK, stream->Read(read.data() + got, uint32_t(body.size() - got), &n));
      ASSERT_GT(n, 0u);
    }
    EXPECT_EQ(body, read);

    mParser->Reset();
    ASSERT_EQ(NS_OK, mParser->Parse(stream, false));
    EXPECT_EQ("/next", Path());
    std::string tail;
    EXPECT_EQ(NS_OK, ReadToEnd(stream, tail));
    EXPECT_EQ("tail", tail);
  }
}

// A head that ends where the bytes received so far end is complete: the
// parser does not wait for more (the client waits for the answer).
TEST_F(HeaderParserTest, AHeadEndingWithWhatArrivedAsksForNothingMore) {
  RefPtr<ScriptedSource> socket = new ScriptedSource(Request("/a", "X: y\r\n"));
  RefPtr<nsHttpdBufferedInputStream> reader = new nsHttpdBufferedInputStream();
  ASSERT_EQ(NS_OK, reader->Init(socket, 4096));
  ASSERT_EQ(NS_OK, mParser->Parse(reader, false));
  EXPECT_EQ("/a", Path());
  EXPECT_EQ(1u, socket->Reads());
}

// The paths of all parsers are resolved against one base made by whichever
// thread comes first; worker threads parse at once from the start.
TEST_F(HeaderParserTest, HeadsParseOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kHeads = 50;
  std::atomic<int> wrong{0};
  std::vector<nsCOMPtr<nsIThread>> threads(kThreads);
  for (auto& thread : threads) ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread)));
  for (int t = 0; t < kThreads; ++t) {
    nsCOMPtr<nsIRunnable> job = NS_NewRunnableFunction("parse", [&wrong, t] {
      for (int i = 0; i < kHeads; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        RefPtr<nsHttpdHeaderParser> parser = new nsHttpdHeaderParser();
        RefPtr<ScriptedSource> source = new ScriptedSource(Request("/a//" + name));
        nsAutoCString path;
        if (NS_FAILED(parser->Parse(source, false)) || NS_FAILED(parser->GetCPath(path)) ||
            !path.Equals(nsDependentCString(("/a/" + name).c_str())))
          ++wrong;
      }
    });
    ASSERT_EQ(NS_OK, threads[t]->Dispatch(job, NS_DISPATCH_NORMAL));
  }
  for (auto& thread : threads) thread->Shutdown();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
