// The forwarding proxy against loopback targets: refusals before anything is
// sent, what the target receives, and what the client gets back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../post/PostTestSupport.h"
#include "HttpTestSupport.h"
#include "TargetServer.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "proxy/ForwardingProxy.h"
#include "proxy/ProxyCallShare.h"
#include "response/nsHttpdResponse.h"
#include "vemto/Clock.h"
#include "vemto/WebserverIdentities.h"

namespace {

constexpr int kMaxRequestSize = 64;

// The Content-Length line is appended straight after the given headers, so each of those must end
// with its own line break.
std::string Answer(const std::string& aStatusLine, const std::string& aHeaders,
                   const std::string& aBody) {
  return "HTTP/1.1 " + aStatusLine + "\r\n" + aHeaders +
         "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

// The body of a chunked response as its bytes.
std::string Dechunked(const std::string& aBody) {
  // Each round reads a hexadecimal size line, takes that many bytes and skips the line break after
  // them. For `5\r\nhello\r\n0\r\n` the size line ends at 1, the data starts at 3 and the next
  // size line is at 1 + 2 + 5 + 2 = 10. A body that stops before the zero chunk gets a marker, so
  // it cannot pass for a complete one.
  std::string result;
  size_t at = 0;
  for (;;) {
    const size_t end = aBody.find("\r\n", at);
    if (end == std::string::npos) return result + "<broken>";
    const size_t size = std::stoul(aBody.substr(at, end - at), nullptr, 16);
    if (size == 0) return result;
    result += aBody.substr(end + 2, size);
    at = end + 2 + size + 2;
  }
}

bool Contains(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}

struct Forwarded {
  uint16_t status = 0;
  std::string head;
  std::string body;  // dechunked
};

class ForwardingProxyTest : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
    mPrefs->SetIntPref("vemto.webserver.httpd.max-request-size", kMaxRequestSize);
    mPrefs->SetIntPref("vemto.webserver.httpd.proxy.timeout", 30);
    Allow("127.0.0.1");
    mUser = vemto::test::NewPasswordContext();
    ASSERT_TRUE(mUser);
  }
  void TearDown() override {
    mUser = nullptr;
    mPrefs = nullptr;
    ComponentModelTest::TearDown();
  }
  // Replaces the whole list, so addresses allowed earlier are refused again unless they are
  // repeated.
  void Allow(const char* aList) { mPrefs->SetCharPref("vemto.webserver.httpd.proxy.allow", aList); }

  // Forwards a POST to the proxy path with the extra header lines `headers`.
  Forwarded Forward(const std::string& aHeaders, const std::string& aBody = "",
                    bool aWithUser = true) {
    // The line break is added only when there are headers; otherwise it would end the head too
    // early, since PostRequest appends the closing blank line itself.
    PostRequest request(
        "POST /.admin/.proxy HTTP/1.1" + (aHeaders.empty() ? "" : "\r\n" + aHeaders), aBody);
    if (aWithUser) request.record->mUserContext = mUser;
    return Run(request);
  }
  Forwarded Run(PostRequest& aRequest) {
    // A refusal is not an error of the call: it returns NS_OK and the outcome is read from the
    // response's status.
    EXPECT_EQ(NS_OK, vemto::httpengine::ForwardRequest(aRequest.record));
    Forwarded result;
    result.status = aRequest.record->Response().Status();
    // Sending has to come first, since it stores the head that the next line fetches. That head
    // lacks its last line break, which is put back so a search for `\r\nName:value\r\n` also finds
    // the last header.
    const std::string sent = aRequest.SentBody();
    result.head = aRequest.SentHead() + "\r\n";  // every line ends alike
    result.body = Contains(result.head, "Transfer-Encoding:chunked") ? Dechunked(sent) : sent;
    return result;
  }

  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIWebserverPasswordContext> mUser;
};

// Each row breaks one condition of a forwardable request, and most of them name a live target that
// would have answered had it been asked.
TEST_F(ForwardingProxyTest, RefusedRequestsReachNoTarget) {
  TargetServer target([](const std::string&) { return Answer("200 OK", "", "x"); });
  const std::string to = "x-forward-to-url: " + target.Url("/x") + "\r\n";
  struct Row {
    std::string headers;
    std::string body;
    uint16_t status;
    bool withUser = true;
  };
  // Without a user the answer is 403, and a body of 65 bytes against the limit of 64 gives 413. A
  // missing URL, method or Content-Type for a body gives 500, while a URL or method that is
  // present but unacceptable gives 400. Escaping the `file` URL does not change its outcome.
  const Row rows[] = {
      {to + "x-forward-to-method: GET", "", 403, false},
      {to + "x-forward-to-method: POST\r\nContent-Type: text/plain",
       std::string(kMaxRequestSize + 1, 'b'), 413},
      {"x-forward-to-method: GET", "", 500},
      {"x-forward-to-url: file:///etc/passwd\r\nx-forward-to-method: GET", "", 400},
      {"x-forward-to-url: file%3A%2F%2F%2Fetc%2Fpasswd\r\nx-forward-to-method: GET", "", 400},
      {"x-forward-to-url: ftp://127.0.0.1/\r\nx-forward-to-method: GET", "", 400},
      {"x-forward-to-url: http://127.0.0.1%0d%0aX: y/\r\nx-forward-to-method: GET", "", 400},
      {"x-forward-to-url: " + target.Url("/%00/../elsewhere") + "\r\nx-forward-to-method: GET", "",
       400},
      {to, "", 500},
      {to + "x-forward-to-method: GE T", "", 400},
      {to + "x-forward-to-method: POST", "abc", 500},
      // The guarded addresses, not in the allow list.
      {"x-forward-to-url: http://127.0.0.2:" + std::to_string(target.Port()) +
           "/\r\nx-forward-to-method: GET",
       "", 403},
      {"x-forward-to-url: http://169.254.169.254/latest\r\nx-forward-to-method: GET", "", 403},
      {"x-forward-to-url: http://[::1]:" + std::to_string(target.Port()) +
           "/\r\nx-forward-to-method: GET",
       "", 403},
      {"x-forward-to-url: http://0.0.0.0:" + std::to_string(target.Port()) +
           "/\r\nx-forward-to-method: GET",
       "", 403},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.headers);
    EXPECT_EQ(row.status, Forward(row.headers, row.body, row.withUser).status);
  }

  // A chunked body would be forwarded without its bytes: its length is required.
  PostRequest chunked("POST /.admin/.proxy HTTP/1.1\r\n" + to + "x-forward-to-method: GET", "");
  chunked.record->mUserContext = mUser;
  // PostRequest set the length to that of its empty body; the largest value replaces it to stand
  // for a body whose length is not known in advance.
  chunked.record->mBodyLength = UINT64_MAX;
  EXPECT_EQ(411, Run(chunked).status);

  // Fewer bytes than announced: nothing is forwarded.
  PostRequest shortBody("POST /.admin/.proxy HTTP/1.1\r\nContent-Type: text/plain\r\n" + to +
                            "x-forward-to-method: POST",
                        "abcd");
  shortBody.record->mUserContext = mUser;
  // The stream holds four bytes while the record announces ten.
  shortBody.record->mBodyLength = 10;
  EXPECT_EQ(500, Run(shortBody).status);

  // The statuses alone would look the same if the proxy had asked the target first and refused
  // afterwards; the empty list rules that out.
  EXPECT_TRUE(target.Requests().empty());
}

TEST_F(ForwardingProxyTest, TheTargetsAnswerComesBackWithItsStatusInHeaders) {
  // The paths are matched with the blank after them, so only the whole path counts. Whatever is
  // not listed, here the PUT, gets the 201 answer.
  TargetServer target([](const std::string& aRequest) {
    if (Contains(aRequest, "GET /missing "))
      return Answer("404 File not found", "Content-Type: text/html\r\n", "<p>nope</p>");
    if (Contains(aRequest, "GET /moved "))
      return Answer("302 Found", "Location: /final\r\n", "moved");
    if (Contains(aRequest, "GET /final ")) return Answer("200 OK", "", "final");
    if (Contains(aRequest, "GET /controls "))
      return Answer("418 Tea\x1b[2Jpot\x7f!", "Content-Type: text/\x01plain\r\n", "t");
    return Answer("201 Created", "Location: http://elsewhere.test/new\r\n", "");
  });
  const Forwarded missing =
      Forward("x-forward-to-url: " + target.Url("/missing") + "\r\nx-forward-to-method: GET");
  // The outer status only says that the forwarding worked. The target's own 404 travels in the
  // X-FORWARDED headers, next to its content type and body.
  EXPECT_EQ(200, missing.status);
  EXPECT_TRUE(Contains(missing.head, "\r\nX-FORWARDED-STATUS:404\r\n")) << missing.head;
  EXPECT_TRUE(Contains(missing.head, "\r\nX-FORWARDED-STATUS-TEXT:File not found\r\n"))
      << missing.head;
  EXPECT_TRUE(Contains(missing.head, "\r\nContent-Type:text/html\r\n"));
  EXPECT_EQ("<p>nope</p>", missing.body);

  // The target's control bytes never reach our head.
  const Forwarded controls =
      Forward("x-forward-to-url: " + target.Url("/controls") + "\r\nx-forward-to-method: GET");
  // Just the control bytes 0x1b and 0x7f are taken out. The printable `[2J` that followed the
  // first one stays, which is why it appears in the expected text.
  EXPECT_TRUE(Contains(controls.head, "\r\nX-FORWARDED-STATUS-TEXT:Tea[2Jpot!\r\n"))
      << controls.head;
  EXPECT_TRUE(Contains(controls.head, "\r\nContent-Type:text/plain\r\n")) << controls.head;

  // A redirect is followed; the client sees the final answer.
  const Forwarded moved =
      Forward("x-forward-to-url: " + target.Url("/moved") + "\r\nx-forward-to-method: GET");
  // The target's 302 is not reported at all: status and body both come from `/final`.
  EXPECT_TRUE(Contains(moved.head, "X-FORWARDED-STATUS:200\r\n")) << moved.head;
  EXPECT_EQ("final", moved.body);

  // A location without a body: the header, and no body.
  const Forwarded created = Forward("x-forward-to-url: " + target.Url("/put") +
                                        "\r\nx-forward-to-method: PUT\r\nContent-Type: text/plain",
                                    "data");
  EXPECT_EQ(200, created.status);
  // Unlike the Location of a 302, that of a 201 is not followed but handed on to the client
  // unchanged.
  EXPECT_TRUE(Contains(created.head, "\r\nLocation:http://elsewhere.test/new\r\n"));
  EXPECT_TRUE(Contains(created.head, "\r\nContent-Length:0"));
  EXPECT_EQ("", created.body);
}

TEST_F(ForwardingProxyTest, TheTargetGetsTheMethodBodyAndEndToEndHeadersOnly) {
  TargetServer target([](const std::string&) { return Answer("204 No Content", "", ""); });
  struct Row {
    std::string cacheControl;
    std::string expected;  // "" when no Cache-Control may be sent
  };
  // When both words are present, `no-cache` wins over `validate`. `must-validate` gives
  // `max-age=0`, and `No-Cache` gives no header because the comparison minds case.
  const Row rows[] = {
      {"no-cache, validate", "Cache-Control: no-cache\r\n"},
      {"must-validate", "Cache-Control: max-age=0\r\n"},
      {"No-Cache", ""},
      {"", ""},
  };
  // The target keeps the requests of all rows, so the count grows with each one. Waiting for the
  // new count makes sure that the last entry belongs to this row.
  size_t received = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cacheControl);
    Forward("x-forward-to-url: " + target.Url("/a%2Fb") +
                "\r\nx-forward-to-method: MKCOL\r\nContent-Type: text/plain\r\n"
                "Overwrite: F\r\nIf: (<opaquelocktoken:x>)\r\nIf-Unmodified-Since: yesterday\r\n"
                "Transfer-Encoding: identity\r\nx-forward-to-cache-control: " +
                row.cacheControl,
            "hello");
    ASSERT_TRUE(target.WaitForRequests(++received));
    const std::string sent = target.Requests().back();
    // The URL header is unescaped once, as a whole, before it is fetched.
    EXPECT_TRUE(sent.starts_with("MKCOL /a/b HTTP/1.1\r\n")) << sent;
    EXPECT_TRUE(Contains(sent, "\r\nContent-Type: text/plain\r\n"));
    // These copied headers reach the target with their names in lower case, and the search minds
    // case.
    EXPECT_TRUE(Contains(sent, "\r\noverwrite: F\r\n"));
    EXPECT_TRUE(Contains(sent, "\r\nif: (<opaquelocktoken:x>)\r\n"));
    EXPECT_TRUE(Contains(sent, "\r\nif-unmodified-since: yesterday\r\n"));
    EXPECT_TRUE(Contains(sent, "\r\nContent-Length: 5\r\n"));
    EXPECT_TRUE(sent.ends_with("\r\n\r\nhello"));
    // The client did send a Transfer-Encoding, but it describes only the connection to the proxy.
    // The body goes on with a Content-Length of its own.
    EXPECT_FALSE(Contains(sent, "Transfer-Encoding"));
    EXPECT_FALSE(Contains(sent, "Authorization"));
    EXPECT_FALSE(Contains(sent, "Expect"));
    if (row.expected.empty()) {
      EXPECT_FALSE(Contains(sent, "Cache-Control")) << sent;
    } else {
      EXPECT_TRUE(Contains(sent, "\r\n" + row.expected)) << sent;
    }
  }
  // An empty "if" is not copied.
  Forward("x-forward-to-url: " + target.Url("/") + "\r\nx-forward-to-method: DELETE\r\nIf: ");
  ASSERT_TRUE(target.WaitForRequests(++received));
  EXPECT_FALSE(Contains(target.Requests().back(), "\r\nif:"));
}

// The first target is allowed and the second is not, so the address check has to be repeated for
// each redirect and not just for the URL the client gave.
TEST_F(ForwardingProxyTest, ARedirectToAnUnlistedLoopbackAddressIsRefused) {
  // Declared before the target whose handler refers to it, so it is destroyed after that target.
  TargetServer inner([](const std::string&) { return Answer("200 OK", "", "inner"); }, "127.0.0.2");
  TargetServer target([&](const std::string&) {
    return Answer("302 Found", "Location: " + inner.Url("/") + "\r\n", "");
  });
  const std::string headers =
      "x-forward-to-url: " + target.Url("/") + "\r\nx-forward-to-method: GET";
  EXPECT_EQ(403, Forward(headers).status);
  // A host name in the list allows that name, not where it redirects to.
  Allow("localhost");
  EXPECT_EQ(403, Forward("x-forward-to-url: http://localhost:" + std::to_string(target.Port()) +
                         "/\r\nx-forward-to-method: GET")
                     .status);
  // Two requests at the first target show that both calls got as far as the redirect and were
  // refused there, not at the first address.
  ASSERT_TRUE(target.WaitForRequests(2));
  EXPECT_TRUE(inner.Requests().empty());
  // Listed, by address or by block, it is reached.
  for (const char* allow : {"127.0.0.1,127.0.0.2", "127.0.0.0/24"}) {
    Allow(allow);
    const Forwarded reached = Forward(headers);
    EXPECT_EQ("inner", reached.body) << allow;
  }
}

TEST_F(ForwardingProxyTest, AnUnreachableTargetGives500WithEmptyForwardedStatus) {
  // A port bound here and never listened on: connections to it are refused,
  // and no other program can start listening there while the test runs.
  const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(0, bind(bound, reinterpret_cast<sockaddr*>(&address), length));
  // The port was left at zero for the bind, so the system picked a free one; this reads back
  // which.
  ASSERT_EQ(0, getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length));
  const int port = ntohs(address.sin_port);
  const Forwarded answer = Forward("x-forward-to-url: http://127.0.0.1:" + std::to_string(port) +
                                   "/\r\nx-forward-to-method: GET");
  EXPECT_EQ(500, answer.status);
  // With no answer there is no target status to report, so both headers are sent with empty
  // values. A target that does answer, even with an error such as 404, gives an outer status of
  // 200 instead.
  EXPECT_TRUE(Contains(answer.head, "\r\nX-FORWARDED-STATUS:\r\n")) << answer.head;
  EXPECT_TRUE(Contains(answer.head, "\r\nX-FORWARDED-STATUS-TEXT:\r\n"));
  close(bound);
}

// Four clients use different credentials against one target at the same time, so credentials kept
// from one request and applied to another would show up as a wrong answer.
TEST_F(ForwardingProxyTest, CredentialsGoOnlyOnAChallengeAndStayWithTheirRequest) {
  TargetServer target([](const std::string& aRequest) {
    // The target sends the received credentials back as its body, which lets each client compare
    // them with its own.
    const size_t at = aRequest.find("\r\nAuthorization: Basic ");
    if (at == std::string::npos)
      return Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"t\"\r\n", "who?");
    // The search starts two bytes on, past the line break that opens the match; otherwise it would
    // find that one again. The text searched for above is 23 characters long, so the credentials
    // start at `at + 23`.
    const size_t end = aRequest.find("\r\n", at + 2);
    return Answer("200 OK", "", aRequest.substr(at + 23, end - at - 23));
  });
  // base64 of "user<i>:pass<i>"
  const char* const expected[] = {
      "dXNlcjA6cGFzczA=", "dXNlcjE6cGFzczE=", "dXNlcjI6cGFzczI=", "dXNlcjM6cGFzczM="};
  // Counted atomically because all four client threads may add to it.
  std::atomic<int> mixed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value, since the loop changes it while the threads are running.
    clients.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        const std::string n = std::to_string(i);
        const Forwarded answer =
            Forward("x-forward-to-url: " + target.Url("/") +
                    "\r\nx-forward-to-method: GET\r\nx-forward-to-username: user" + n +
                    "\r\nx-forward-to-password: pass" + n);
        if (answer.body != expected[i]) ++mixed;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(0, mixed.load());
  // Each exchange asked first without credentials.
  size_t bare = 0;
  for (const std::string& request : target.Requests())
    bare += Contains(request, "Authorization") ? 0 : 1;
  // Four clients with five rounds each make 20 exchanges. Each contributes exactly one request
  // without credentials, so a later round does not send them unasked because an earlier one was
  // challenged.
  EXPECT_EQ(20u, bare);
}

TEST_F(ForwardingProxyTest, ALargeAnswerArrivesWhole) {
  // The seven extra bytes keep the size from being a multiple of any even buffer size, so the
  // transfer has to end on a partly filled block.
  std::string large(3 * 1024 * 1024 + 7, '\0');
  // The first term repeats every 256 bytes, so by itself it would make all blocks of 4096 bytes
  // alike. The second adds one per block, so blocks that are swapped, lost or repeated nearby
  // change the data.
  for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 31 + i / 4096);
  TargetServer target([&](const std::string&) {
    return Answer("200 OK", "Content-Type: application/octet-stream\r\n", large);
  });
  const Forwarded answer =
      Forward("x-forward-to-url: " + target.Url("/big") + "\r\nx-forward-to-method: GET");
  EXPECT_EQ(200, answer.status);
  // Compared as a truth value so that a failure prints the size and not megabytes of binary data.
  EXPECT_TRUE(answer.body == large) << answer.body.size();
}

// Proxy calls in flight hold at most half of the workers: a call past them
// is refused before its target is asked, and a place given back serves the
// next call.
TEST_F(ForwardingProxyTest, CallsPastTheProxysShareOfTheWorkersAreRefused) {
  using vemto::httpengine::ProxyCallShare;
  // Four workers leave two places for proxy calls.
  mPrefs->SetIntPref("vemto.webserver.max-threads", 4);
  TargetServer target([](const std::string&) { return Answer("200 OK", "", "x"); });
  const std::string headers =
      "x-forward-to-url: " + target.Url("/x") + "\r\nx-forward-to-method: GET";
  ProxyCallShare& share = ProxyCallShare::Shared();
  // The share is one object for the whole process, so a place still held from elsewhere would
  // upset the counts below.
  ASSERT_EQ(0u, share.InFlight());
  // The test holds both places itself, which fills the share without needing slow calls in flight.
  // A place is given back when its holder is reset.
  auto first = share.TryTake(ProxyCallShare::LimitFor(4));
  auto second = share.TryTake(ProxyCallShare::LimitFor(4));
  ASSERT_TRUE(first && second);
  const Forwarded refused = Forward(headers);
  EXPECT_EQ(503, refused.status);
  // The client is told when to try again, as the refusal is only for the moment.
  EXPECT_TRUE(Contains(refused.head, "\r\nRetry-After:5\r\n")) << refused.head;
  EXPECT_TRUE(target.Requests().empty());
  second.reset();
  // One of the two places is free again, so the same request that was refused now gets through.
  EXPECT_EQ("x", Forward(headers).body);
  // The one left is the test's own first place; the forwarded call has already returned its place.
  EXPECT_EQ(1u, share.InFlight()) << "the call's place went with its answer";
  first.reset();
  mPrefs->ClearUserPref("vemto.webserver.max-threads");
}

TEST_F(ForwardingProxyTest, ASilentTargetEndsTheTransferAfterTheTimeOut) {
  // The test moves the clock by hand, so a time-out of 30 seconds passes without waiting that
  // long.
  vemto::clock::UseVirtualTime(0);
  // Silent from the start, or after its head and a part of its body.
  for (const std::string& answer :
       {std::string(),
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc" + std::string(TargetServer::kHold)}) {
    SCOPED_TRACE(answer);
    TargetServer target([&](const std::string&) { return answer; });
    // Built directly and not through Forward, which would block this thread and expects the
    // response to be sent without an error.
    PostRequest request("POST /.admin/.proxy HTTP/1.1\r\nx-forward-to-url: " + target.Url("/") +
                            "\r\nx-forward-to-method: GET",
                        "");
    request.record->mUserContext = mUser;
    std::atomic<bool> ended{false};
    nsresult sent = NS_OK;
    // Forwarding blocks until the time-out, and this thread is the one that moves the clock, so
    // the call needs a thread of its own.
    std::thread worker([&] {
      EXPECT_EQ(NS_OK, vemto::httpengine::ForwardRequest(request.record));
      sent = request.record->Response().SendResponse();
      ended = true;
    });
    // The clock is moved only once the target has the request, so the time-out cannot strike
    // before the request has gone out.
    ASSERT_TRUE(target.WaitForRequests(1));
    if (answer.empty()) {
      // The wait for the head began before the request went out: short of
      // the time-out nothing ends.
      vemto::clock::Advance(29 * 1000);
      EXPECT_FALSE(ended.load());
    }
    // The wait for the body begins at a moment the test cannot see: time
    // moves on until the transfer gives up.
    while (!ended) {
      vemto::clock::Advance(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // `sent` is a plain variable written by the worker, so it may be read only after the join.
    worker.join();
    if (answer.empty()) {
      // Nothing had been sent to the client yet, so the proxy could still choose a 500 with an
      // empty forwarded status.
      EXPECT_TRUE(request.sink->bytes.starts_with("HTTP/1.1 500 ")) << request.sink->bytes;
      EXPECT_TRUE(Contains(request.sink->bytes, "\r\nX-FORWARDED-STATUS:\r\n"));
    } else {
      // The head went out; the body broke off, and with it the response.
      EXPECT_TRUE(Contains(request.sink->bytes, "X-FORWARDED-STATUS:200\r\n"));
      // The success status can no longer be taken back, so the failure shows only in the result of
      // SendResponse.
      EXPECT_TRUE(NS_FAILED(sent));
    }
  }
}

}  // namespace
