// Responses sent into memory and read back byte for byte: the head line by
// line in its order, the body after its framing and compression.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ResponseTestSupport.h"
#include "nsStreamUtils.h"
#include "response/DeflateBudget.h"
#include "vemto/FailureCodes.h"
#include "vemto/FakeIOEntry.h"

namespace {

using Lines = std::vector<std::string>;

// The lines every response starts with (the Date line is checked apart).
Lines Opening(const std::string& statusLine) {
  // Lines are compared whole, so "Server:" stands for a header with nothing after the colon, and
  // the missing space in "Accept-Ranges:bytes" counts too.
  return {statusLine, "Server:", "X-Frame-Options: SAMEORIGIN", "Accept-Ranges:bytes"};
}

// Takes the first list by value, so the temporary from Opening() grows and is handed back while
// the second list stays as it was.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string ErrorBody(int status) {
  // The fake device reports a host name with a bare ampersand, and the XML must carry it as an
  // entity. The cases take Content-Length from the size of this text, so length and body follow
  // from one place.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<return><code>" +
         std::to_string(status) + "</code><platform>" + kPlatformName +
         "</platform><hostname>a&amp;b</hostname></return>";
}

std::string Bytes(size_t n) {
  std::string text;
  // i = 0, 1, 2, 3, 4 give a, h, o, v, c. As 7 and 26 share no factor, all 26 letters pass before
  // one repeats, so a slice taken a few bytes off differs from the expected one. Lowercase letters
  // also need no escaping inside JSON quotes.
  for (size_t i = 0; i < n; ++i) text.push_back(char('a' + i * 7 % 26));
  return text;
}

// A 206 of an entry whose input fails with `failure`, described as a
// range of a file would be.
void FailingEntry(nsHttpdResponse& r, nsresult failure) {
  RefPtr<vemto::test::FakeIOEntry> entry = new vemto::test::FakeIOEntry();
  entry->contents = Bytes(300);
  entry->inputFailure = failure;
  r.SetStatus(206);
  // These headers describe the range that was wanted. The error answers must show none of these
  // values: their expected heads have no ETag, Last-Modified or Content-Range, and their
  // Content-Type is that of the error page.
  r.SetHeader("ETag"_ns, "\"e\""_ns);
  r.SetHeader("Last-Modified"_ns, "x"_ns);
  r.SetHeader("Content-Range"_ns, "bytes 100-149/300"_ns);
  r.SetHeader("Content-Type"_ns, "text/plain"_ns);
  r.SetBodyEntry(entry, 100, 50);
}

// Two bytes before the letters, 95 letters and two bytes after make 99; 96 letters make 100. These
// are the two sides of the size at which compression begins. Both strings must stay above
// kHeadCases, which copies them: objects of one file are initialised in order.
const std::string kJson99 = "[\"" + Bytes(95) + "\"]";
const std::string kJson100 = "[\"" + Bytes(96) + "\"]";

// One answer: `fill` prepares the response, the other fields say what must come out. `fill` runs
// inside the test and not when the table is built, so streams and entries are made fresh for the
// run that reads them.
struct HeadCase {
  const char* name;
  std::function<void(nsHttpdResponse&)> fill;
  Lines head;
  std::string body;  // after framing (and inflation, when gzip)
  // When set, the body goes through Python before the comparison, so the case does not depend on
  // the exact compressed bytes.
  bool gzip = false;
};

// Test lists show the case by name only.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest builds a new fixture for each case, so a status or header set by one `fill` cannot
// reach the next.
class ResponseSendTest : public ResponseTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(ResponseSendTest, WritesHeadAndBody) {
  const HeadCase& c = GetParam();
  c.fill(*mResponse);
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  const SentResponse sent = ParseResponse(mSink->bytes);
  // Stops here on a bad parse, since the fields then hold just what was read up to the break.
  ASSERT_TRUE(sent.wellFormed) << mSink->bytes;
  // Comparing the whole list catches a missing, an additional and a misplaced line alike.
  EXPECT_EQ(c.head, sent.head);
  // Without a Date line the string is empty, and find() gives npos instead of 0.
  EXPECT_EQ(0u, sent.dateLine.find("Date:")) << sent.dateLine;
  EXPECT_TRUE(sent.dateLine.ends_with(" GMT")) << sent.dateLine;
  EXPECT_EQ(c.body, c.gzip ? InflateWithPython(sent.body) : sent.body);
}

// Order is part of the expectation: caching lines, then framing, then the entries set with
// SetHeader(). Entries follow their names and not the calls: PartialContentNeverCompressed sets
// Content-Type first and expects Content-Range first.
const HeadCase kHeadCases[] = {
    {"StatusZeroIsOk", [](nsHttpdResponse&) {},
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Content-Length:0"}),
     ""},
    {"CreatedGetsErrorBody", [](nsHttpdResponse& r) { r.SetStatus(201); },
     Concat(Opening("HTTP/1.1 201 Created"),
            {"Cache-Control:no-cache", "Pragma:no-cache",
             "Content-Length:" + std::to_string(ErrorBody(201).size()),
             "Content-Type:text/xml; charset=UTF-8"}),
     ErrorBody(201)},
    // Answers without content say nothing of a length, even one of 0.
    {"NoContentHasNoBody", [](nsHttpdResponse& r) { r.SetStatus(204); },
     Concat(Opening("HTTP/1.1 204 No content"), {"Cache-Control:no-cache", "Pragma:no-cache"}), ""},
    {"NotModifiedHasNoBody",
     [](nsHttpdResponse& r) {
       r.SetStatus(304);
       r.SetHeader("ETag"_ns, "\"e\""_ns);
       // A 304 drops the body it was given and has no length line either. The ETag turns the usual
       // no-cache pair into private,max-age=0.
       r.SetBodyACString("never sent"_ns);
     },
     Concat(Opening("HTTP/1.1 304 Not modified"),
            {"Cache-Control:private,max-age=0", "ETag:\"e\""}),
     ""},
    // A HEAD answer says what the GET one would.
    {"HeadOfNotFound",
     [](nsHttpdResponse& r) {
       r.SetStatus(404);
       // Takes the error page off the wire but not out of the head: Content-Length is still the
       // size of ErrorBody(404).
       r.SetNoBody(true);
     },
     Concat(Opening("HTTP/1.1 404 Not found"),
            {"Cache-Control:no-cache", "Pragma:no-cache",
             "Content-Length:" + std::to_string(ErrorBody(404).size()),
             "Content-Type:text/xml; charset=UTF-8"}),
     ""},
    // HTTP/1.0 knows no chunks: nothing is compressed, and a body of unknown
    // length ends with the connection.
    {"Http10NeitherCompressedNorChunked",
     [](nsHttpdResponse& r) {
       // The mark changes how the body is framed, not the status line, which is still expected to
       // read HTTP/1.1.
       r.SetHttp10(true);
       r.SetHeader("Content-Type"_ns, "application/json"_ns);
       r.SetBodyACString(nsCString(kJson100.c_str()));
       // Asked for but not granted. Json100Compressed sends the same body and type as gzip, so the
       // HTTP/1.0 mark alone makes the difference.
       r.SetCompress(true);
     },
     Concat(Opening("HTTP/1.1 200 Ok"), {"Cache-Control:no-cache", "Pragma:no-cache",
                                         "Content-Length:100", "Content-Type:application/json"}),
     kJson100},
    {"Http10UnknownLengthEndsWithTheConnection",
     [](nsHttpdResponse& r) {
       r.SetHttp10(true);
       // Must not come through: without a length, the end of the connection marks the end of the
       // body, so the expected head has Connection:close and no Keep-Alive.
       r.SetHeader("Keep-Alive"_ns, "timeout=5"_ns);
       nsCOMPtr<nsIInputStream> source = new ScriptedSource("0123456789", 3);
       r.SetBodyStream(source);
     },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Connection:close"}),
     "0123456789"},
    {"Json99NotCompressed",
     [](nsHttpdResponse& r) {
       r.SetHeader("Content-Type"_ns, "application/json"_ns);
       r.SetBodyACString(nsCString(kJson99.c_str()));
       r.SetCompress(true);
     },
     Concat(Opening("HTTP/1.1 200 Ok"), {"Cache-Control:no-cache", "Pragma:no-cache",
                                         "Content-Length:99", "Content-Type:application/json"}),
     kJson99},
    {"Json100Compressed",
     [](nsHttpdResponse& r) {
       r.SetHeader("Content-Type"_ns, "application/json"_ns);
       r.SetBodyACString(nsCString(kJson100.c_str()));
       // The compressed size is not announced, so chunks replace Content-Length. Vary tells caches
       // that the answer depends on the request's Accept-Encoding.
       r.SetCompress(true);
     },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Transfer-Encoding:chunked",
             "Content-Encoding:gzip", "Content-Type:application/json", "Vary:Accept-Encoding"}),
     kJson100, true},
    {"VaryIsExtended",
     [](nsHttpdResponse& r) {
       r.SetHeader("Content-Type"_ns, "text/plain"_ns);
       // The value already set has to survive in the same line. Losing Cookie would let a cache
       // reuse the answer for a request with other cookies.
       r.SetHeader("Vary"_ns, "Cookie"_ns);
       r.SetBodyACString(nsCString(kJson100.c_str()));
       r.SetCompress(true);
     },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Transfer-Encoding:chunked",
             "Content-Encoding:gzip", "Content-Type:text/plain", "Vary:Cookie, Accept-Encoding"}),
     kJson100, true},
    {"TypeComparedExactly",
     [](nsHttpdResponse& r) {
       // The capital T is the point: the body has 100 bytes and compression is asked for, yet it
       // goes out plain because the type is matched as spelled.
       r.SetHeader("Content-Type"_ns, "Text/html"_ns);
       r.SetBodyACString(nsCString(kJson100.c_str()));
       r.SetCompress(true);
     },
     Concat(Opening("HTTP/1.1 200 Ok"), {"Cache-Control:no-cache", "Pragma:no-cache",
                                         "Content-Length:100", "Content-Type:Text/html"}),
     kJson100},
    {"PartialContentNeverCompressed",
     [](nsHttpdResponse& r) {
       r.SetStatus(206);
       r.SetHeader("Content-Type"_ns, "text/plain"_ns);
       // The range counts bytes of the plain body: 0-99 is 100 bytes, the same number as
       // Content-Length. Compressed bytes would no longer fit these positions.
       r.SetHeader("Content-Range"_ns, "bytes 0-99/500"_ns);
       r.SetBodyACString(nsCString(kJson100.c_str()));
       r.SetCompress(true);
     },
     Concat(Opening("HTTP/1.1 206 Partial Content"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Content-Length:100",
             "Content-Range:bytes 0-99/500", "Content-Type:text/plain"}),
     kJson100},
    {"ContentRangeNeverCompressed",
     [](nsHttpdResponse& r) {
       r.SetHeader("Content-Type"_ns, "text/plain"_ns);
       r.SetHeader("Content-Range"_ns, "bytes 0-99/500"_ns);
       r.SetBodyACString(nsCString(kJson100.c_str()));
       // This call forces compression in PastTheDeflateBudgetAnswersGoAsTheyAre. Here the status
       // stays 200, so it is the Content-Range header by itself that overrides it.
       r.CompressBody();
     },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Content-Length:100",
             "Content-Range:bytes 0-99/500", "Content-Type:text/plain"}),
     kJson100},
    {"CacheControlEntrySuppressesBoth",
     [](nsHttpdResponse& r) { r.SetHeader("Cache-Control"_ns, "max-age=5"_ns); },
     Concat(Opening("HTTP/1.1 200 Ok"), {"Content-Length:0", "Cache-Control:max-age=5"}), ""},
    {"ValidatedPrivate", [](nsHttpdResponse& r) { r.SetHeader("Last-Modified"_ns, "x"_ns); },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:private,max-age=0", "Content-Length:0", "Last-Modified:x"}),
     ""},
    {"ValidatedPublicImmutable",
     [](nsHttpdResponse& r) {
       r.SetHeader("ETag"_ns, "\"e\""_ns);
       // Without these two flags a validated answer gets private,max-age=0, as in
       // ValidatedPrivate. The expected 31536000 seconds are 365 days.
       r.SetPublic(true);
       r.SetImmutable(true);
     },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:public,max-age=31536000,immutable", "Content-Length:0", "ETag:\"e\""}),
     ""},
    {"EmptyBodyOfUnknownLength",
     [](nsHttpdResponse& r) {
       nsCOMPtr<nsIInputStream> empty;
       NS_NewCStringInputStream(getter_AddRefs(empty), ""_ns);
       // No length comes with the stream, so the head announces chunks even though nothing
       // follows. StatusZeroIsOk, which sets no stream at all, gets Content-Length:0 instead.
       r.SetBodyStream(empty);
     },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Transfer-Encoding:chunked"}),
     ""},
    {"EntryRange",
     [](nsHttpdResponse& r) {
       RefPtr<vemto::test::FakeIOEntry> entry = new vemto::test::FakeIOEntry();
       entry->contents = Bytes(300);
       // Offset 100 and length 50 select bytes 100 to 149 of the 300. Choosing a range leaves the
       // status at 200; a 206 and its Content-Range are set separately, as FailingEntry() does.
       r.SetBodyEntry(entry, 100, 50);
     },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Content-Length:50"}),
     Bytes(300).substr(100, 50)},
    // A body that cannot begin is answered with an error in place of the
    // head that would have promised it.
    {"RefusedEntryIsForbiddenBeforeAnyHead",
     [](nsHttpdResponse& r) { FailingEntry(r, NS_ERROR_FILE_ACCESS_DENIED); },
     Concat(Opening("HTTP/1.1 403 Forbidden"),
            {"Cache-Control:no-cache", "Pragma:no-cache",
             "Content-Length:" + std::to_string(ErrorBody(403).size()),
             "Content-Type:text/xml; charset=UTF-8"}),
     ErrorBody(403)},
    {"EntryWithoutDescriptorsIsUnavailableForAWhile",
     [](nsHttpdResponse& r) { FailingEntry(r, NS_ERROR_RESOURCES_SPENT); },
     Concat(Opening("HTTP/1.1 503 Service Unavailable"),
            {"Cache-Control:no-cache", "Pragma:no-cache",
             "Content-Length:" + std::to_string(ErrorBody(503).size()),
             "Content-Type:text/xml; charset=UTF-8", "Retry-After:5"}),
     ErrorBody(503)},
    {"EntryThatCannotBeginIsAServerError",
     [](nsHttpdResponse& r) { FailingEntry(r, NS_ERROR_FILE_CORRUPTED); },
     Concat(Opening("HTTP/1.1 500 Internal server error"),
            {"Cache-Control:no-cache", "Pragma:no-cache",
             "Content-Length:" + std::to_string(ErrorBody(500).size()),
             "Content-Type:text/xml; charset=UTF-8"}),
     ErrorBody(500)},
    {"HeadOfARefusedEntryIsForbiddenToo",
     [](nsHttpdResponse& r) {
       FailingEntry(r, NS_ERROR_FILE_ACCESS_DENIED);
       // The head must equal that of RefusedEntryIsForbiddenBeforeAnyHead. The entry therefore has
       // to be tried even when no body will be sent, or HEAD would promise a 206 that GET then
       // refuses.
       r.SetNoBody(true);
     },
     Concat(Opening("HTTP/1.1 403 Forbidden"),
            {"Cache-Control:no-cache", "Pragma:no-cache",
             "Content-Length:" + std::to_string(ErrorBody(403).size()),
             "Content-Type:text/xml; charset=UTF-8"}),
     ""},
    {"OffsetSkippedByReading",
     [](nsHttpdResponse& r) {
       nsCOMPtr<nsIInputStream> source = new ScriptedSource("0123456789", 3);
       // Skips "012", sends four bytes and leaves "789" unsent.
       r.SetBodyStreamRange(source, 3, 4);
     },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Content-Length:4"}),
     "3456"},
    {"FailedSeekBecomesServerError",
     [](nsHttpdResponse& r) {
       nsCOMPtr<nsIInputStream> text;
       NS_NewCStringInputStream(getter_AddRefs(text), "abc"_ns);
       // Offset 10 lies outside three bytes of text. This is noticed before the head is written,
       // so a complete 500 answer can still be sent in its place.
       r.SetBodyStreamRange(text, 10, 5);
     },
     Concat(Opening("HTTP/1.1 500 Internal server error"),
            {"Cache-Control:no-cache", "Pragma:no-cache",
             "Content-Length:" + std::to_string(ErrorBody(500).size()),
             "Content-Type:text/xml; charset=UTF-8"}),
     ErrorBody(500)},
    {"HeadAnnouncesLengthWithoutStream",
     [](nsHttpdResponse& r) {
       // A null stream is enough here because SetNoBody() means there is no body to read; the
       // length is what the matching GET would announce.
       r.SetBodyStreamLength(nullptr, 1234);
       r.SetNoBody(true);
     },
     Concat(Opening("HTTP/1.1 200 Ok"),
            {"Cache-Control:no-cache", "Pragma:no-cache", "Content-Length:1234"}),
     ""},
};

// The case names become parts of the test names, so GoogleTest needs them unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Responses, ResponseSendTest, ::testing::ValuesIn(kHeadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The exact bytes of a chunked empty body: the head, then only the
// last-chunk line and the empty line.
TEST_F(ResponseTest, HeadOfACompressibleBodyFramesAsGetWithoutTheBody) {
  mResponse->SetHeader("Content-Type"_ns, "application/json"_ns);
  mResponse->SetBodyACString(nsCString(kJson100.c_str()));
  mResponse->SetCompress(true);
  mResponse->SetNoBody(true);
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  const std::string& bytes = mSink->bytes;
  EXPECT_NE(std::string::npos, bytes.find("\r\nTransfer-Encoding:chunked\r\n")) << bytes;
  EXPECT_NE(std::string::npos, bytes.find("\r\nContent-Encoding:gzip\r\n")) << bytes;
  // The blank line is the last thing written. Not even the last-chunk line may follow, since a
  // client expects no body after HEAD and would take it for the start of the next answer.
  EXPECT_EQ(bytes.size(), bytes.find("\r\n\r\n") + 4) << bytes;
}

TEST_F(ResponseTest, OnlyAnHttp10AnswerOfUnknownLengthEndsTheConnection) {
  mResponse->SetHttp10(true);
  mResponse->SetBodyACString("known"_ns);
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  // Five bytes of known length need no close to mark their end, even for HTTP/1.0.
  EXPECT_FALSE(mResponse->EndedByClose());
  // The HTTP/1.0 mark is not set again, so the second half also relies on it outlasting the first
  // send.
  nsCOMPtr<nsIInputStream> source = new ScriptedSource("unknown", 3);
  mResponse->SetBodyStream(source);
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  EXPECT_TRUE(mResponse->EndedByClose());
}

TEST_F(ResponseTest, EmptyChunkedBodyIsOnlyTheClosingLines) {
  nsCOMPtr<nsIInputStream> empty;
  ASSERT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(empty), ""_ns));
  mResponse->SetBodyStream(empty);
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  // Works as a suffix because Transfer-Encoding is the last head line when no entries are set. A
  // zero-size chunk written for the empty stream itself would end the body early and leave surplus
  // bytes.
  EXPECT_TRUE(mSink->bytes.ends_with("Transfer-Encoding:chunked\r\n\r\n0\r\n\r\n")) << mSink->bytes;
}

TEST_F(ResponseTest, ErrorBodyCarriesEscapedStylesheet) {
  // Written raw, the quote in the second value would close the href, and the question mark with
  // the angle bracket would close the whole instruction. Quote and angle brackets become entities;
  // question mark and slash stay.
  for (const auto& [xslt, href] : {std::pair<const char*, const char*>{"/err.xsl", "/err.xsl"},
                                   {"x\"?><e/>", "x&quot;?&gt;&lt;e/&gt;"}}) {
    // Names the value in a failure message, as both passes run in one test.
    SCOPED_TRACE(xslt);
    SetPref("vemto.webserver.httpd.error-xslt", xslt);
    // ParseResponse() reads from the first byte, so an answer left from the first pass would be
    // parsed in place of the second.
    mSink->bytes.clear();
    mResponse->SetStatus(404);
    ASSERT_EQ(NS_OK, mResponse->SendResponse());
    const std::string body = ParseResponse(mSink->bytes).body;
    EXPECT_EQ(0u, body.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                            "<?xml-stylesheet type=\"text/xsl\" href=\"" +
                            std::string(href) + "\"?>\n<return><code>404</code>"))
        << body;
  }
}

TEST_F(ResponseTest, ShortBodyFailsBeforeTheClosingFlushes) {
  RefPtr<ScriptedSource> source = new ScriptedSource("12345678");
  // Announces ten bytes from a source that has eight. The missing two cannot be made up, so the
  // send must report failure and not pass the answer off as complete.
  mResponse->SetBodyStreamLength(source, 10);
  EXPECT_EQ(NS_ERROR_FAILURE, mResponse->SendResponse());
  EXPECT_EQ(1u, mSink->flushes);  // only the one before the head
}

TEST_F(ResponseTest, UnreachableOffsetFailsBeforeTheHead) {
  RefPtr<ScriptedSource> source = new ScriptedSource("0123");
  // Unlike FailedSeekBecomesServerError, this source makes the send itself fail and no error page
  // is written. The empty sink shows that the offset is looked for before the head goes out.
  mResponse->SetBodyStreamRange(source, 10, 1);
  EXPECT_EQ(NS_ERROR_FAILURE, mResponse->SendResponse());
  EXPECT_EQ("", mSink->bytes);
}

TEST_F(ResponseTest, RefusedHeaderIsNeverSent) {
  // A line break inside a value would end the header line and let "b" begin one of its own. The
  // refused value must also leave no trace in the answer sent next.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mResponse->SetHeader("X"_ns, "a\r\nb"_ns));
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  // X-Frame-Options does not match this search, as a dash and not a colon follows its X.
  EXPECT_EQ(std::string::npos, mSink->bytes.find("X:")) << mSink->bytes;
  EXPECT_EQ(std::string::npos, mSink->bytes.find("\r\nb")) << mSink->bytes;
}

// Compressed bodies of several sizes and sources: Python inflates them to
// exactly the input, and every chunk but the finishing ones is full.
struct GzipCase {
  const char* name;
  size_t size;
  bool knownLength;
  // Chooses CompressBody() over SetCompress(). Such an answer is expected to be gzip without a
  // Content-Encoding line.
  bool forced;
};

// GoogleTest finds this through the argument's type, so it must stay in the namespace of GzipCase.
void PrintTo(const GzipCase& c, std::ostream* os) { *os << c.name; }

class GzipBodyTest : public ResponseTest, public ::testing::WithParamInterface<GzipCase> {};

TEST_P(GzipBodyTest, InflatesToTheInput) {
  const GzipCase& c = GetParam();
  // Text that compresses poorly, so that large bodies give many chunks.
  std::string input;
  // A fixed start gives the same input on each run.
  uint32_t state = 12345;
  for (size_t i = 0; i < c.size; ++i) {
    // Unsigned arithmetic wraps at 32 bits, which the sequence relies on. The first step gives
    // 3554416254, whose top byte is 211.
    state = state * 1103515245u + 12345u;
    // Takes the top byte because the low bits of such a generator repeat after few steps.
    input.push_back(char(state >> 24));
  }
  RefPtr<ScriptedSource> source = new ScriptedSource(input, 1000);
  if (c.knownLength) {
    mResponse->SetBodyStreamLength(source, input.size());
  } else {
    mResponse->SetBodyStream(source);
  }
  mResponse->SetHeader("Content-Type"_ns, "text/plain"_ns);
  if (c.forced) {
    mResponse->CompressBody();
  } else {
    mResponse->SetCompress(true);
  }
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  const SentResponse sent = ParseResponse(mSink->bytes);
  ASSERT_TRUE(sent.wellFormed && sent.chunked);
  EXPECT_EQ(input, InflateWithPython(sent.body));
  // Even an empty input yields a gzip header and trailer, so there is at least one data chunk.
  // This also keeps the subtraction below from wrapping.
  ASSERT_FALSE(sent.chunks.empty());
  // What the finishing step wrote: full buffers, then one shorter.
  size_t finishing = sent.chunks.size() - 1;
  // A short chunk before the last would mean that output was sent before the buffer was full.
  for (size_t i = 0; i + 1 < sent.chunks.size(); ++i) {
    EXPECT_EQ(nsHttpdResponse::kBufferSize, sent.chunks[i]) << "chunk " << i;
  }
  EXPECT_LE(sent.chunks[finishing], nsHttpdResponse::kBufferSize);
  // Both sides are booleans: the header must be there exactly when compression was not forced.
  EXPECT_EQ(!c.forced, sent.head.end() !=
                           std::find(sent.head.begin(), sent.head.end(), "Content-Encoding:gzip"));
}

// Covers no input at all, the smallest size that SetCompress() acts on, 5242880 bytes for a long
// run of full chunks, and a source that gives no length.
INSTANTIATE_TEST_SUITE_P(Sizes, GzipBodyTest,
                         ::testing::Values(GzipCase{"EmptyForced", 0, false, true},
                                           GzipCase{"Hundred", 100, true, false},
                                           GzipCase{"FiveMiB", 5 << 20, true, false},
                                           GzipCase{"UnknownLength", 300000, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Past what compressed answers may hold together, an answer that may go
// either way goes as it is, framed by its length; one whose body must be
// compressed still is; every answer returns its share as it ends.
TEST_F(ResponseTest, PastTheDeflateBudgetAnswersGoAsTheyAre) {
  using namespace vemto::httpengine;
  // Fills the response anew for each of the three answers. The check inside is EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  const auto send = [this](bool forced) {
    mSink->bytes.clear();
    mResponse->SetHeader("Content-Type"_ns, "application/json"_ns);
    mResponse->SetBodyACString(nsCString(kJson100.c_str()));
    if (forced) {
      mResponse->CompressBody();
    } else {
      mResponse->SetCompress(true);
    }
    EXPECT_EQ(NS_OK, mResponse->SendResponse());
    return ParseResponse(mSink->bytes);
  };
  const auto has = [](const SentResponse& sent, const char* line) {
    return std::find(sent.head.begin(), sent.head.end(), line) != sent.head.end();
  };
  // Counts from what is already taken, so the test does not assume that it starts at zero.
  const size_t before = DeflateSharesTaken();
  // Counts the shares taken here, which must be given back one for one below.
  size_t held = 0;
  while (TakeDeflateShare(false)) ++held;
  // The loop ended on a refusal, so all shares are now out and the total is the budget divided by
  // the size of a share.
  EXPECT_EQ(kDeflateBudgetBytes / kDeflateShareBytes, before + held);

  const SentResponse plain = send(false);
  EXPECT_FALSE(plain.chunked);
  EXPECT_FALSE(has(plain, "Content-Encoding:gzip"));
  // The same 100 bytes are compressed in Json100Compressed; here the spent budget is the reason
  // they go out plain.
  EXPECT_TRUE(has(plain, "Content-Length:100"));
  EXPECT_EQ(kJson100, plain.body);
  // Compressed although no share is left: CompressBody() may go past the limit.
  const SentResponse forced = send(true);
  ASSERT_TRUE(forced.chunked);
  EXPECT_EQ(kJson100, InflateWithPython(forced.body));
  // Neither answer changed the count: the forced one gave back what it took, and the plain one
  // returned nothing it had not taken.
  EXPECT_EQ(before + held, DeflateSharesTaken());

  // Leaves `held` at zero, so the check against `before + held` has to come first.
  for (; held; --held) ReturnDeflateShare();
  const SentResponse compressed = send(false);
  EXPECT_TRUE(has(compressed, "Content-Encoding:gzip"));
  EXPECT_EQ(kJson100, InflateWithPython(compressed.body));
  EXPECT_EQ(before, DeflateSharesTaken());
}

// A body read from the non-blocking end of a pipe that another thread fills
// arrives whole.
TEST_F(ResponseTest, AsyncPipeBodyIsSentWhole) {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  // The reading end does not block and the writing end does, so the writer can wait for room while
  // the response drains the pipe.
  ASSERT_EQ(NS_OK, NS_NewAsyncPipe(getter_AddRefs(in), getter_AddRefs(out), true, false));
  const std::string input = Bytes(200000);
  // Uses `input` and `out` by reference, so the thread must be joined before they go out of scope.
  std::thread writer([&] {
    size_t at = 0;
    while (at < input.size()) {
      uint32_t written = 0;
      if (NS_FAILED(out->Write(input.data() + at,
                               uint32_t(std::min<size_t>(7000, input.size() - at)), &written))) {
        break;
      }
      // A write may take less than offered, so the position moves by what was taken. With full
      // writes, 28 of 7000 bytes and one of 4000 make up the 200000.
      at += written;
    }
    // The response knows no length, so this end of stream is what tells it that the body is
    // complete.
    out->Close();
  });
  mResponse->SetBodyStream(in);
  const nsresult rv = mResponse->SendResponse();
  // Joins before the result is asserted: a failed ASSERT leaves the function, and destroying a
  // thread that is still joinable ends the program.
  writer.join();
  ASSERT_EQ(NS_OK, rv);
  const SentResponse sent = ParseResponse(mSink->bytes);
  ASSERT_TRUE(sent.wellFormed);
  EXPECT_EQ(input, sent.body);
}

}  // namespace
