// JSON-RPC requests through the provider, the dispatcher and the test
// service: statuses, bodies, batches, error reports and session objects.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CallCases.h"
#include "CallerConnection.h"
#include "RemoteCallTest.h"
#include "nsServiceManagerUtils.h"
#include "response/nsHttpdResponse.h"

namespace {

class JsonRpcTest : public RemoteCallTest {
 protected:
  void SetUp() override {
    RemoteCallTest::SetUp();
    mJson = do_GetService(NS_HTTPDPOSTJSONPROVIDER_CONTRACTID);
    ASSERT_TRUE(mJson);
  }
  void TearDown() override {
    mJson = nullptr;
    RemoteCallTest::TearDown();
  }

  // Posts `body` as a request of the user, in the session of `request` when
  // one is given.
  Answer Post(const std::string& body, nsHttpdMethodProviderData* session = nullptr,
              bool withUser = true) {
    PostRequest request("POST /rpc HTTP/1.1\r\nContent-Type: application/json+rpc", body);
    if (session) {
      request.record->mSessionId = session->mSessionId;
      request.record->mSession = session->mSession;
    }
    mLast = request.record;
    return AnswerWith(mJson, request, withUser);
  }

  nsCOMPtr<nsIHttpdMethodProvider> mJson;
  RefPtr<nsHttpdMethodProviderData> mLast;  // the record of the last Post
};

TEST_F(JsonRpcTest, OneCallAnswersWithItsStatusAndResult) {
  struct Row {
    std::string body;
    uint16_t status;
    const char* answer;  // the body sent
  };
  const Row rows[] = {
      {R"({"target":"nsITestSvc.add","args":[1,2]})", 200, "3"},
      {R"({"target":"nsITestSvc.add","args":[1,2],"other":true})", 200, "3"},
      // A method without result.
      {R"({"target":"nsITestSvc.fail","args":[0]})", 204, ""},
      {R"({"target":"nobody.add","args":[1,2]})", 404, ""},
      {R"({"target":"nsITestSvc.nope"})", 404, ""},
      {R"({"args":[1,2]})", 400, ""},
      {R"({"target":{},"args":[1,2]})", 400, ""},
      {R"({"target":"nsITestSvc.add","args":1})", 400, ""},
      // A failure without report.
      {R"({"target":"nsITestSvc.fail","args":[2147500037]})", 500, ""},
      // A wrong argument is the caller's mistake.
      {R"({"target":"nsITestSvc.add","args":[1]})", 400, ""},
      {R"({"target":"nsITestSvc.reportError","args":["disk is full",507]})", 424,
       R"({"errorDescription":"disk is full","errorCode":507})"},
      {R"({"target":"nsITestSvc.reportError","args":["gone",0]})", 424,
       R"({"errorDescription":"gone"})"},
      {R"("x")", 400, ""},
      {"42", 400, ""},
      {"null", 400, ""},
      {"[]", 400, ""},
      {"{", 400, ""},
      {"", 400, ""},
      {std::string(10000, '[') + std::string(10000, ']'), 400, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body.substr(0, 80));
    Answer answer = Post(row.body);
    EXPECT_EQ(row.status, answer.status);
    // Without a result the engine's own error body (or none) is sent.
    if (*row.answer) {
      EXPECT_EQ(row.answer, answer.body);
      EXPECT_NE(std::string::npos, answer.head.find("application/json; charset=UTF-8"))
          << answer.head;
    } else {
      EXPECT_TRUE(answer.body.empty() || answer.body.starts_with("<?xml")) << answer.body;
    }
  }
}

// The dispatcher's call table, as HTTP answers: a success without result
// is 204, a failure the dispatcher reports with 200 is 500 (no service left
// a description), a status it maps stands.
TEST_F(JsonRpcTest, TheDispatchersCallTableAnswersOverHttp) {
  for (const CallCase& c : CallTextCases()) {
    SCOPED_TRACE(c.call);
    uint16_t status = c.status;
    if (status == 200) status = NS_FAILED(c.rv) ? 500 : (*c.json ? 200 : 204);
    Answer answer = Post(c.call);
    EXPECT_EQ(status, answer.status);
    if (status == 200) {
      EXPECT_EQ(c.json, answer.body);
    }
  }
}

TEST_F(JsonRpcTest, ABatchAnswersEveryCallInOrder) {
  struct Row {
    const char* body;
    const char* answer;
  };
  const Row rows[] = {
      {R"([{"target":"nsITestSvc.add","args":[1,2]},{"target":"nobody.add"}])",
       R"([{"code":200,"result":3},{"code":404}])"},
      {R"([{"target":"nsITestSvc.fail","args":[0]},5,{"args":[]}])",
       R"([{"code":200},{"code":400},{"code":400}])"},
      // The first failure takes the report; the second has none left.
      {R"([{"target":"nsITestSvc.reportError","args":["full",0]},)"
       R"({"target":"nsITestSvc.fail","args":[2147500037]}])",
       R"([{"code":424,"result":{"errorDescription":"full"}},{"code":500}])"},
      {R"([{"target":"nsITestSvc.add","args":1}])", R"([{"code":400}])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    Answer answer = Post(row.body);
    EXPECT_EQ(207, answer.status);
    EXPECT_EQ(row.answer, answer.body);
  }
}

TEST_F(JsonRpcTest, ABatchOverTheLimitIsRefusedBeforeAnyCall) {
  auto batch = [](int calls) {
    std::string body = "[";
    for (int i = 0; i < calls; ++i) {
      body += std::string(i ? "," : "") + R"({"target":"nsITestSvc.counter","args":[)" +
              std::to_string(i + 1) + "]}";
    }
    return body + "]";
  };
  Answer answer = Post(batch(kMaxCalls + 1));
  EXPECT_EQ(413, answer.status);
  EXPECT_EQ(0, mService->counter);
  answer = Post(batch(kMaxCalls));
  EXPECT_EQ(207, answer.status);
  EXPECT_EQ(kMaxCalls, mService->counter);
}

// A batch runs for its caller: once the caller has gone, the calls not
// begun are not made, and nothing is answered.
TEST_F(JsonRpcTest, ABatchWhoseCallerWentMakesNoFurtherCall) {
  CallerConnection connection;
  std::string batch = "[";
  for (int i = 0; i < kMaxCalls; ++i)
    batch += std::string(i ? "," : "") + R"({"target":"nsITestSvc.counter","args":[)" +
             std::to_string(i + 1) + "]}";
  batch += "]";
  auto post = [&] {
    PostRequest request("POST /rpc HTTP/1.1\r\nContent-Type: application/json+rpc", batch);
    request.record->mTransport = connection.Transport();
    return AnswerWith(mJson, request, true).status;
  };
  EXPECT_EQ(207, post());
  // Each call sets the counter to its number: the last one made is told.
  EXPECT_EQ(kMaxCalls, mService->counter) << "a caller that is there has every call made";
  connection.Go();
  EXPECT_EQ(500, post());
  EXPECT_EQ(1, mService->counter) << "only the call under way when it went";
}

// One provider serves many requests at once, each with its own record.
TEST_F(JsonRpcTest, RequestsRunOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string body = R"({"target":"nsITestSvc.add","args":[)" + std::to_string(t) +
                                 "," + std::to_string(i) + "]}";
        PostRequest request("POST /rpc HTTP/1.1", body);
        request.record->mUserContext = mContext;
        if (NS_FAILED(mJson->DealMethod(request.record)) ||
            request.record->Response().Status() != 200 ||
            request.SentBody() != std::to_string(t + i)) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(JsonRpcTest, OnlyAuthenticatedUsersCall) {
  Answer answer = Post(R"({"target":"nsITestSvc.counter","args":[5]})", nullptr, false);
  EXPECT_EQ(403, answer.status);
  EXPECT_EQ(0, mService->counter);
}

TEST_F(JsonRpcTest, AReturnedObjectIsCalledAgainInItsSession) {
  mService->outObject = static_cast<nsITestSvc*>(mService.get());
  Answer answer = Post(R"({"target":"nsITestSvc.giveObject"})");
  ASSERT_EQ(200, answer.status);
  RefPtr<nsHttpdMethodProviderData> first = mLast;
  EXPECT_TRUE(first->mSessionCreated);
  ASSERT_TRUE(first->mSession);
  ASSERT_TRUE(IsSessionKey(answer.body.substr(1, 17))) << answer.body;
  const std::string call =
      R"({"target":")" + answer.body.substr(1, 17) + R"(.counter","args":[9]})";

  // Another request without the session reaches nothing.
  answer = Post(call);
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ(0, mService->counter);

  answer = Post(call, first);
  EXPECT_EQ(204, answer.status);
  EXPECT_EQ(9, mService->counter);
  mService->outObject = nullptr;
  mSessions->RemoveSession(first->mSession);
}

}  // namespace
