// Request bodies as the loop hands them to method providers: a stream that
// ends where the body ends, leaving the next request in the connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "mozilla/RefPtr.h"
#include "nsStreamUtils.h"
#include "parser/HeadResults.h"
#include "parser/nsHttpdHeaderParser.h"
#include "streams/nsHttpdBodyStreams.h"
#include "streams/nsHttpdBufferedInputStream.h"
#include "streams/nsHttpdInputStream.h"

namespace {

// Put directly behind a body, so that a stream that reads one byte too many or too few spoils the
// parse in ExpectNextRequest.
const std::string kNextRequest = "GET /next HTTP/1.1\r\n\r\n";

class BodyStreamTest : public ComponentModelTest {
 protected:
  // The connection holds `bytes`, delivered at most `perRead` at a time:
  // parses the head as the loop does and asks for the body stream.
  nsresult Open(const std::string& bytes, uint32_t perRead = 0) {
    // One test opens many connections in a row. The socket and the reader are made anew each time,
    // but the parser is kept and must forget the previous head.
    mParser->Reset();
    mSocket = new ScriptedSource(bytes, perRead);
    mReader = new nsHttpdBufferedInputStream();
    EXPECT_EQ(NS_OK, mReader->Init(mSocket, 4096));
    EXPECT_EQ(NS_OK, mParser->Parse(mReader, false));
    // Buffering is on only while a head is parsed. ExpectNextRequest turns it on again for the
    // next one.
    mReader->DisableBuffering();
    // Cleared so that a refused request shows as a null mBody and not as the stream of the case
    // before.
    mBody = nullptr;
    mFramed = nullptr;
    return GetHttpdInputStream(mReader, mParser, getter_AddRefs(mBody), &mLength,
                               getter_AddRefs(mFramed));
  }

  // Reads the body to its end in reads of `size`, through Read or through
  // ReadSegments; each read's bytes go to `reads`. The result of the read
  // that ended it.
  nsresult ReadBody(bool segments, std::vector<std::string>& reads, uint32_t size = 100) {
    while (true) {
      std::string chunk(size, '\0');
      uint32_t n = 0;
      nsresult rv = segments ? mBody->ReadSegments(NS_CopySegmentToBuffer, chunk.data(), size, &n)
                             : mBody->Read(chunk.data(), size, &n);
      // A success with 0 bytes is the proper end, and a failure ends the loop as well. The bytes
      // of earlier reads are already in reads, so a test can see what arrived before the failure.
      if (NS_FAILED(rv) || n == 0) return rv;
      reads.push_back(chunk.substr(0, n));
    }
  }

  // The next request on the connection is intact.
  void ExpectNextRequest() {
    // The order follows the loop between two requests: the old head is dropped and buffering is
    // back on before the next head is parsed from the same reader. This works only if the body has
    // been read to its end.
    mParser->Reset();
    mReader->EnableBuffering();
    ASSERT_EQ(NS_OK, mParser->Parse(mReader, false));
    nsAutoCString path;
    mParser->GetCPath(path);
    EXPECT_STREQ("/next", path.get());
  }

  RefPtr<ScriptedSource> mSocket;
  RefPtr<nsHttpdBufferedInputStream> mReader;
  RefPtr<nsHttpdHeaderParser> mParser = new nsHttpdHeaderParser();
  nsCOMPtr<nsIInputStream> mBody;
  // The same stream, which tells the failure that ended its reading.
  RefPtr<nsHttpdInputStream> mFramed;
  // The body's length as GetHttpdInputStream reports it, UINT64_MAX for a chunked body. It means
  // something only when Open succeeded.
  uint64_t mLength = 0;
};

std::string Put(const std::string& headers, const std::string& body = "") {
  // Each header in headers brings its own line end, and the "\r\n" added here is the empty line
  // that closes the head. With no headers at all the head is still complete.
  return "PUT /f HTTP/1.1\r\n" + headers + "\r\n" + body;
}

TEST_F(BodyStreamTest, ContentLengthIsAPlainNumberThatRepeatsAgree) {
  // The limit for a length lies in its digits: 9999999999999999999 has 19 and passes, while
  // 12345678901234567890 has 20 and is refused although it would fit into 64 bits. For codings, ",
  // CHUNKED" shows that empty list items are skipped and that case does not matter.
  const struct {
    const char* headers;
    nsresult result;
    uint64_t length;
  } cases[] = {
      {"Content-Length: 10\r\n", NS_OK, 10},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", NS_OK, 5},
      {"Content-Length: 0\r\n", NS_OK, 0},
      {"Content-Length: 9999999999999999999\r\n", NS_OK, 9999999999999999999u},
      {"", NS_OK, 0},
      {"Content-Length: 12abc\r\n", NS_ERROR_INVALID_ARG, 0},
      {"Content-Length: abc\r\n", NS_ERROR_INVALID_ARG, 0},
      {"Content-Length: -1\r\n", NS_ERROR_INVALID_ARG, 0},
      {"Content-Length: +5\r\n", NS_ERROR_INVALID_ARG, 0},
      {"Content-Length: 0x10\r\n", NS_ERROR_INVALID_ARG, 0},
      {"Content-Length: 1 2\r\n", NS_ERROR_INVALID_ARG, 0},
      {"Content-Length: 12345678901234567890\r\n", NS_ERROR_INVALID_ARG, 0},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", NS_ERROR_INVALID_ARG, 0},
      // A chunked body does not look at the length at all.
      {"Transfer-Encoding: chunked\r\nContent-Length: abc\r\n", NS_OK, UINT64_MAX},
      {"Transfer-Encoding: chunked\r\n", NS_OK, UINT64_MAX},
      {"Transfer-Encoding: , CHUNKED\r\n", NS_OK, UINT64_MAX},
      // Only chunked, and last: any other coding is not decoded, and
      // without chunked last the body's end is unknown.
      {"Transfer-Encoding: gzip, chunked\r\n", NS_ERROR_HTTPD_NOT_IMPLEMENTED, 0},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", NS_ERROR_HTTPD_NOT_IMPLEMENTED,
       0},
      {"Transfer-Encoding: gzip\r\n", NS_ERROR_HTTPD_BAD_REQUEST, 0},
      {"Transfer-Encoding: xchunked\r\n", NS_ERROR_HTTPD_BAD_REQUEST, 0},
      {"Transfer-Encoding: chunked, gzip\r\n", NS_ERROR_HTTPD_BAD_REQUEST, 0},
      {"Transfer-Encoding: chunked, chunked\r\n", NS_ERROR_HTTPD_BAD_REQUEST, 0},
      {"Transfer-Encoding: chunked;q=1\r\n", NS_ERROR_HTTPD_BAD_REQUEST, 0},
      {"Transfer-Encoding:\r\n", NS_ERROR_HTTPD_BAD_REQUEST, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(c.result, Open(Put(c.headers)));
    // A stream has to exist exactly when the result is NS_OK, so a caller can rely on either.
    EXPECT_EQ(c.result == NS_OK, mBody != nullptr);
    // The length is compared for accepted heads only. The 0 in the refused rows is just a filler.
    if (c.result == NS_OK) {
      EXPECT_EQ(c.length, mLength);
    }
  }
}

TEST_F(BodyStreamTest, AnyCodingOnHttp10IsRefused) {
  // Written out because Put always says HTTP/1.1. The same header and a well-formed chunked body
  // are accepted there, so the version alone makes the difference.
  EXPECT_EQ(NS_ERROR_HTTPD_BAD_REQUEST,
            Open("PUT /f HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"));
  EXPECT_EQ(nullptr, mBody);
}

TEST_F(BodyStreamTest, KnownLengthBodyEndsBeforeTheNextRequest) {
  for (bool segments : {false, true}) {
    SCOPED_TRACE(segments ? "ReadSegments" : "Read");
    // Delivery in pieces of 7 bytes splits the head and the body at arbitrary places, and the next
    // request follows the body without a gap.
    ASSERT_EQ(NS_OK, Open(Put("Content-Length: 10\r\n", "0123456789" + kNextRequest), 7));
    std::string body;
    for (uint64_t remaining = 10;;) {
      uint64_t available = 0;
      ASSERT_EQ(NS_OK, mBody->Available(&available));
      // Available may say less than what is left, but not more. After 7 of the 10 bytes it can be
      // at most 3, even if bytes of the next request are already at hand.
      EXPECT_LE(available, remaining);
      char buf[100];
      uint32_t n = 0;
      // Asks for 100 bytes, far more than the body has, so the stream itself has to stop at 10.
      ASSERT_EQ(NS_OK, segments ? mBody->ReadSegments(NS_CopySegmentToBuffer, buf, 100, &n)
                                : mBody->Read(buf, 100, &n));
      if (n == 0) break;
      body.append(buf, n);
      remaining -= n;
    }
    EXPECT_EQ("0123456789", body);
    ExpectNextRequest();
  }
}

TEST_F(BodyStreamTest, BodyCutShortByTheConnectionFailsInsteadOfEnding) {
  for (bool segments : {false, true}) {
    SCOPED_TRACE(segments ? "ReadSegments" : "Read");
    ASSERT_EQ(NS_OK, Open(Put("Content-Length: 10\r\n", "0123")));
    std::vector<std::string> reads;
    // Nothing has failed before the first read, so the error found after ReadBody comes from the
    // reading.
    EXPECT_EQ(NS_OK, mFramed->Failure());
    // 4 of the 10 promised bytes arrive and are handed over. The next read then has to fail,
    // because a plain 0 would pass the short body off as complete.
    EXPECT_EQ(NS_ERROR_NET_INTERRUPT, ReadBody(segments, reads));
    EXPECT_EQ(std::vector<std::string>{"0123"}, reads);
    // Kept, so that the loop tells the client's cut from a provider's fault.
    EXPECT_EQ(NS_ERROR_NET_INTERRUPT, mFramed->Failure());
  }
}

TEST_F(BodyStreamTest, ChunkedBodiesReadChunkByChunkOrFail) {
  using Reads = std::vector<std::string>;
  // reads lists the pieces given before the end, and end is the result of the read that came last.
  // The 16 and 17 digit rows both spell the value 4, so the limit is on the digits and not on the
  // size. Data that stops inside a chunk ends with NS_ERROR_NET_INTERRUPT, while a fault in the
  // framing around it ends with NS_ERROR_FAILURE.
  const struct {
    const char* name;
    std::string body;
    Reads reads;
    nsresult end;
  } cases[] = {
      {"wikipedia", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", {"Wiki", "pedia"}, NS_OK},
      {"upper and lower hex",
       "A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n",
       {"0123456789", "abcdefghij"},
       NS_OK},
      {"16 digits", "0000000000000004\r\nWiki\r\n0\r\n\r\n", {"Wiki"}, NS_OK},
      {"empty", "0\r\n\r\n", {}, NS_OK},
      {"17 digits", "00000000000000004\r\nWiki\r\n0\r\n\r\n", {}, NS_ERROR_FAILURE},
      {"extensions",
       "4;ext=1\r\nWiki\r\n5 ; a=\"b;c\"\r\npedia\r\n0;z\r\n\r\n",
       {"Wiki", "pedia"},
       NS_OK},
      {"trailers", "4\r\nWiki\r\n0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\n", {"Wiki"}, NS_OK},
      {"extension without ';'", "4 ext\r\nWiki\r\n0\r\n\r\n", {}, NS_ERROR_FAILURE},
      {"control in an extension", "4;a\x01\r\nWiki\r\n0\r\n\r\n", {}, NS_ERROR_FAILURE},
      {"chunk line too long",
       "4;" + std::string(5000, 'e') + "\r\nWiki\r\n0\r\n\r\n",
       {},
       NS_ERROR_FAILURE},
      {"trailer without its end", "4\r\nWiki\r\n0\r\nX-Sum: 1\r\n", {"Wiki"}, NS_ERROR_FAILURE},
      {"trailer with a bare LF", "4\r\nWiki\r\n0\r\nX-Sum: 1\n\r\n", {"Wiki"}, NS_ERROR_FAILURE},
      {"no size", "\r\nWiki\r\n0\r\n\r\n", {}, NS_ERROR_FAILURE},
      {"bare LF", "4\nWiki\r\n0\r\n\r\n", {}, NS_ERROR_FAILURE},
      {"chunk longer than said", "4\r\nWikipedia\r\n0\r\n\r\n", {"Wiki"}, NS_ERROR_FAILURE},
      {"framing cut short", "4\r\nWiki\r", {"Wiki"}, NS_ERROR_FAILURE},
      {"data cut short", "4\r\nWi", {"Wi"}, NS_ERROR_NET_INTERRUPT},
  };
  // Drops the borders between reads, for the runs in which these depend on the delivery or on
  // ReadSegments.
  auto joined = [](const Reads& reads) {
    std::string all;
    for (const auto& r : reads) all += r;
    return all;
  };
  // With everything at hand each Read ends with its chunk (ReadSegments
  // gathers across chunks); a socket that delivers 3 bytes at a time cuts
  // reads shorter but loses nothing.
  for (uint32_t perRead : {0u, 3u}) {
    for (bool segments : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (segments ? ", ReadSegments" : ", Read") +
                     (perRead ? ", trickling" : ""));
        // Only complete bodies get the next request behind them. After "4\r\nWiki\r" its bytes
        // would follow the cut, and the case would no longer test a connection that ends there.
        const bool complete = c.end == NS_OK;
        ASSERT_EQ(NS_OK, Open(Put("Transfer-Encoding: chunked\r\n",
                                  c.body + (complete ? kNextRequest : "")),
                              perRead));
        Reads reads;
        EXPECT_EQ(c.end, ReadBody(segments, reads));
        // Only this combination has fixed borders, one read for each chunk. In the others the 10
        // byte chunk, for example, may come in several pieces or together with its neighbour.
        if (perRead == 0 && !segments) {
          EXPECT_EQ(c.reads, reads);
        } else {
          EXPECT_EQ(joined(c.reads), joined(reads));
        }
        uint64_t available = 0;
        if (complete) {
          EXPECT_EQ(NS_OK, mBody->Available(&available));
          // The next request is waiting on the connection, but none of it may be counted as part
          // of the finished body.
          EXPECT_EQ(0u, available);
          ExpectNextRequest();
          // Reading up to a proper end is no failure, not even after the connection has moved on
          // to the next request.
          EXPECT_EQ(NS_OK, mFramed->Failure());
        } else if (c.end == NS_ERROR_FAILURE) {
          // A broken framing stays broken.
          EXPECT_EQ(NS_ERROR_FAILURE, mBody->Available(&available));
          EXPECT_EQ(NS_ERROR_FAILURE, mFramed->Failure());
        }
      }
    }
  }
}

TEST_F(BodyStreamTest, ClosingTheBodyLeavesTheConnectionOpen) {
  ASSERT_EQ(NS_OK, Open(Put("Content-Length: 4\r\n", "body" + kNextRequest)));
  // Closing the stream affects neither the connection nor the body: all 4 bytes can still be read
  // afterwards, and have to be, since the next request starts behind them.
  EXPECT_EQ(NS_OK, mBody->Close());
  std::vector<std::string> reads;
  EXPECT_EQ(NS_OK, ReadBody(false, reads));
  EXPECT_EQ(std::vector<std::string>{"body"}, reads);
  ExpectNextRequest();
}

}  // namespace
