// Answers sent to a client that takes only so much at a time: the answer
// stops where the client takes no more, goes on when told, and its bytes
// are those of an answer sent in one go.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "ResponseTestSupport.h"
#include "nsIWebserverOutputStream.h"
#include "vemto/StreamUtils.h"

namespace {

// A connection whose client takes `budget` more bytes each time it is let
// to. With `holds`, it takes whole records of up to 16 KiB and keeps back
// what the wire did not take, to send it before anything else, as a TLS
// layer does.
class SlowClientSocket final : public nsIWebserverOutputStream {
 public:
  NS_DECL_ISUPPORTS

  std::string wire;
  std::string held;
  size_t budget = 0;
  bool holds = false;

  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Flush() override { return NS_OK; }
  NS_IMETHOD IsNonBlocking(bool* aNonBlocking) override {
    *aNonBlocking = false;
    return NS_OK;
  }
  NS_IMETHOD Write(const char* aBuf, uint32_t aCount, uint32_t* aWritten) override {
    // Blocking writes are not how an answer that may wait should send.
    ADD_FAILURE() << "blocking write of " << aCount << " bytes";
    wire.append(aBuf, aCount);
    *aWritten = aCount;
    return NS_OK;
  }
  NS_IMETHOD WriteFrom(nsIInputStream*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD WriteFromFile(nsIInputStream*, uint64_t, bool, uint64_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD WriteWithoutWait(const char* aBuf, uint32_t aCount, uint32_t* aWritten) override {
    *aWritten = 0;
    const size_t leaving = std::min(held.size(), budget);
    wire.append(held, 0, leaving);
    held.erase(0, leaving);
    budget -= leaving;
    if (!held.empty()) return NS_BASE_STREAM_WOULD_BLOCK;
    if (aCount == 0) return NS_OK;
    if (budget == 0) return NS_BASE_STREAM_WOULD_BLOCK;
    const size_t take = holds ? std::min<size_t>(aCount, 16384) : std::min<size_t>(aCount, budget);
    const size_t sent = std::min(take, budget);
    wire.append(aBuf, sent);
    held.append(aBuf + sent, take - sent);
    budget -= sent;
    *aWritten = uint32_t(take);
    return NS_OK;
  }

 private:
  ~SlowClientSocket() = default;
};

NS_IMPL_ISUPPORTS(SlowClientSocket, nsIOutputStream, nsIWebserverOutputStream)

// Bytes that compress poorly, so that a large body makes many chunks.
std::string Noise(size_t n) {
  std::string text;
  uint32_t state = 4711;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    text.push_back(char(state >> 24));
  }
  return text;
}

nsCOMPtr<nsIInputStream> StringStream(const std::string& aText) {
  nsCOMPtr<nsIInputStream> stream;
  NS_NewCStringInputStreamImpl(getter_AddRefs(stream),
                               nsDependentCSubstring(aText.data(), aText.size()));
  return stream;
}

// The bytes without the Date line, which two sends need not share.
std::string WithoutDate(const std::string& aBytes) {
  const size_t at = aBytes.find("\r\nDate:");
  if (at == std::string::npos) return aBytes;
  return aBytes.substr(0, at) + aBytes.substr(aBytes.find("\r\n", at + 2));
}

struct BodyCase {
  const char* name;
  // Fills the response, with a new body source each time.
  std::function<void(nsHttpdResponse&)> fill;
};

const std::string kText = Noise(300000);

void Typed(nsHttpdResponse& r) { r.SetHeader("Content-Type"_ns, "text/plain"_ns); }

const BodyCase kBodies[] = {
    {"GzipOfStreamedBody",
     [](nsHttpdResponse& r) {
       Typed(r);
       r.SetBodyStreamLength(new ScriptedSource(kText, 5000), kText.size());
       r.SetCompress(true);
     }},
    {"GzipOfBytesInMemory",
     [](nsHttpdResponse& r) {
       Typed(r);
       r.SetBodyStream(StringStream(kText));
       r.SetCompress(true);
     }},
    {"ChunkedOfUnknownLength",
     [](nsHttpdResponse& r) {
       Typed(r);
       r.SetBodyStream(StringStream(kText));
     }},
    {"StreamedWithLength",
     [](nsHttpdResponse& r) {
       Typed(r);
       r.SetBodyStreamLength(new ScriptedSource(kText, 3000), kText.size());
     }},
    {"BytesInMemoryWithLength",
     [](nsHttpdResponse& r) {
       Typed(r);
       r.SetBodyStreamLength(StringStream(kText), kText.size());
     }},
    {"ErrorPage", [](nsHttpdResponse& r) { r.SetStatus(404); }},
};

struct ClientCase {
  const char* name;
  size_t perTurn;
  bool holds;
};

const ClientCase kClients[] = {
    {"OddSizes", 997, false},
    {"TlsRecords", 10000, true},
    {"FewBytesHeld", 61, true},
};

// Test lists show the cases by name only.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class ResumedSendTest : public ResponseTest,
                        public ::testing::WithParamInterface<std::tuple<BodyCase, ClientCase>> {};

TEST_P(ResumedSendTest, GoesOnWhereTheClientStoppedWithTheSameBytes) {
  const auto& [body, client] = GetParam();
  body.fill(*mResponse);
  ASSERT_EQ(NS_OK, mResponse->SendResponse());
  const std::string whole = mSink->bytes;

  RefPtr<SlowClientSocket> socket = new SlowClientSocket();
  socket->holds = client.holds;
  RefPtr<nsHttpdResponse> response = new nsHttpdResponse();
  ASSERT_EQ(NS_OK, response->SetOutputStream(socket));
  response->SetMayWaitForOutput(true);
  body.fill(*response);
  socket->budget = client.perTurn;
  nsresult rv = response->SendResponse();
  uint32_t turns = 0;
  while (rv == NS_BASE_STREAM_WOULD_BLOCK && turns < 1000000) {
    ++turns;
    socket->budget = client.perTurn;
    rv = response->ContinueResponse();
  }
  ASSERT_EQ(NS_OK, rv);
  EXPECT_TRUE(socket->held.empty());
  EXPECT_GE(turns, whole.size() / client.perTurn / 2);
  EXPECT_EQ(WithoutDate(whole), WithoutDate(socket->wire));
  // The response is ready for the next request on the connection.
  response->SetStatus(204);
  socket->budget = 1000;
  EXPECT_EQ(NS_OK, response->SendResponse());
}

INSTANTIATE_TEST_SUITE_P(Answers, ResumedSendTest,
                         ::testing::Combine(::testing::ValuesIn(kBodies),
                                            ::testing::ValuesIn(kClients)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// What waits for a client that takes nothing is one piece of the body, not
// the answer: the body is not read further until the client takes more.
TEST_F(ResponseTest, AnAnswerThatWaitsHoldsOnePieceOfItsBody) {
  RefPtr<SlowClientSocket> socket = new SlowClientSocket();
  RefPtr<nsHttpdResponse> response = new nsHttpdResponse();
  ASSERT_EQ(NS_OK, response->SetOutputStream(socket));
  response->SetMayWaitForOutput(true);
  RefPtr<ScriptedSource> source = new ScriptedSource(kText);
  response->SetBodyStreamLength(source, kText.size());
  socket->budget = 100000;
  ASSERT_EQ(NS_BASE_STREAM_WOULD_BLOCK, response->SendResponse());
  const size_t readBefore = kText.size() - source->Rest().size();
  for (int turn = 0; turn < 3; ++turn) {
    ASSERT_EQ(NS_BASE_STREAM_WOULD_BLOCK, response->ContinueResponse());
  }
  EXPECT_EQ(readBefore, kText.size() - source->Rest().size());
  EXPECT_LE(readBefore, socket->wire.size() + 64 * 1024);
}

}  // namespace
