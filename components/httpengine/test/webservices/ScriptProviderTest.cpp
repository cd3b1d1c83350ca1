// Calls that a script provider serves: the call goes to the provider on the
// main thread while the calling worker waits for the answer, at most 30
// seconds on the platform's clock; nested calls run on the shared pool with
// the script's context and answer on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestScriptProvider.h"
#include "WebservicesTestSupport.h"
#include "nsICategoryManager.h"
#include "nsIEventTarget.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TestMainLoop.h"
#include "vemto/WebserverIdentities.h"
#include "webservices/nsHttpdJsProviderObserver.h"
#include "webservices/nsWebserverJSRCPCaller.h"

namespace {

TestScriptProvider* sScripts = nullptr;

nsresult ScriptProviderConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  if (!sScripts) return NS_ERROR_NOT_AVAILABLE;
  return sScripts->QueryInterface(aIID, aResult);
}

constexpr uint32_t kMaxRealMs = 20000;

class ScriptProviderTest : public WebservicesTest {
 protected:
  void SetUp() override {
    WebservicesTest::SetUp();
    mScripts = new TestScriptProvider();
    sScripts = mScripts;
    static const nsCID kScriptsCID = TEST_SCRIPTPROVIDER_CID;
    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kScriptsCID, TEST_SCRIPTPROVIDER_CONTRACTID,
                                                      ScriptProviderConstructor));
    nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    ASSERT_TRUE(categories);
    for (const auto& [object, contract] :
         {std::pair{TEST_SCRIPTPROVIDER_OBJECT, TEST_SCRIPTPROVIDER_CONTRACTID},
          std::pair{"ghostScripts", "@vemto/test/no-such-provider;1"}}) {
      ASSERT_EQ(NS_OK, categories->AddCategoryEntry(NS_HTTPDWEBSERVICES_JS_CATEGORY, object,
                                                    contract, false, true, nullptr));
    }
  }
  void TearDown() override {
    if (mWorker.joinable()) mWorker.join();
    vemto::clock::UseRealTime();
    sScripts = nullptr;
    mScripts = nullptr;
    WebservicesTest::TearDown();
  }

  // Runs the call on a worker thread, as a request would, while the main
  // thread serves the script provider; `context` is the worker's user.
  void StartCall(const std::string& target, const std::string& argsJson,
                 nsIWebserverContext* context = nullptr) {
    mDone = false;
    nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
    nsCOMPtr<nsIVariant> args = FromJson(argsJson);
    nsCOMPtr<nsIWebserverContext> user = context;
    mWorker = std::thread([this, target, provider, args, user] {
      if (user) mContexts->SetCurrentContext(user);
      mOutcome = CallWith(target, args, provider);
      if (user) mContexts->SetCurrentContext(nullptr);
      mDone = true;
    });
  }
  CallOutcome Finish() {
    EXPECT_TRUE(vemto::test::RunMainLoopUntil([this] { return mDone.load(); }, kMaxRealMs));
    mWorker.join();
    return mOutcome;
  }
  CallOutcome Call(const std::string& target, const std::string& argsJson) {
    StartCall(target, argsJson);
    return Finish();
  }

  RefPtr<TestScriptProvider> mScripts;
  std::thread mWorker;
  std::atomic<bool> mDone{false};
  CallOutcome mOutcome;
};

TEST_F(ScriptProviderTest, AnswersMadeDuringInvokeEndTheCall) {
  struct Row {
    const char* target;
    const char* args;
    uint16_t status;
    const char* json;
    nsresult rv;
  };
  const Row rows[] = {
      {"scriptSvc.echo", R"([{"a": [1, "x"]}])", 200, R"({"a":[1,"x"]})", NS_OK},
      {"scriptSvc.echo", "[]", 200, "", NS_OK},
      // A result given with a failure is dropped; the code decides.
      {"scriptSvc.failing", "[5]", 400, "", NS_OK},
      {"scriptSvc.refusing", "[]", 403, "", NS_OK},
      {"scriptSvc.twice", "[1]", 200, "1", NS_OK},
      // No service behind the category's contract.
      {"ghostScripts.any", "[]", 404, "", NS_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    CallOutcome outcome = Call(row.target, row.args);
    EXPECT_EQ(row.status, outcome.status);
    EXPECT_EQ(row.json, outcome.json);
    EXPECT_EQ(row.rv, outcome.rv);
  }
  EXPECT_FALSE(mScripts->invokedOffMainThread);
  EXPECT_EQ(uint32_t(nsHttpdJsProviderObserver::kAlreadyAnswered), mScripts->secondAnswer.load());
}

TEST_F(ScriptProviderTest, SilenceEndsAfterThirtySecondsAndALateAnswerReachesNobody) {
  vemto::clock::UseVirtualTime(1'000'000'000'000);
  StartCall("scriptSvc.silent", "[]");
  nsCOMPtr<nsIWebserverJsProviderObserver> pending;
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [&] {
        if (!pending) pending = mScripts->TakePending();
        return pending && vemto::clock::detail::HasVirtualWaiters();
      },
      kMaxRealMs));
  vemto::clock::Advance(29'999);
  EXPECT_FALSE(mDone);
  vemto::clock::Advance(2);
  CallOutcome outcome = Finish();
  EXPECT_EQ(504, outcome.status);
  EXPECT_EQ(NS_OK, outcome.rv);

  // The answer that comes too late is taken and dropped with the observer;
  // a second one is refused.
  nsCOMPtr<nsIWritableVariant> late = new nsVariant();
  late->SetAsInt32(1);
  EXPECT_EQ(NS_OK, pending->OnResult(late, NS_OK));
  EXPECT_EQ(nsHttpdJsProviderObserver::kAlreadyAnswered, pending->OnResult(late, NS_OK));
}

TEST_F(ScriptProviderTest, NestedCallsRunOnThePoolWithTheScriptsContext) {
  nsCOMPtr<nsIWebserverPasswordContext> context = vemto::test::NewPasswordContext();
  ASSERT_TRUE(context);
  StartCall("scriptSvc.nested", R"(["nsITestSvc.reportError", "disk is full", 507])", context);
  CallOutcome outcome = Finish();
  // The nested call's failure comes back as the script's answer.
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ(NS_ERROR_FAILURE, outcome.rv);
  EXPECT_EQ("reportError", mService->called);
  EXPECT_FALSE(mService->calledOnMainThread);
  EXPECT_FALSE(mScripts->nestedAnsweredOffMainThread);
  nsAutoCString description;
  context->GetErrorDescription(description);
  EXPECT_STREQ("disk is full", description.get());

  // Without a context the nested call has no user to report to.
  outcome = Call("scriptSvc.nested", R"(["nsITestSvc.reportError", "x", 1])");
  EXPECT_EQ(NS_ERROR_UNEXPECTED, outcome.rv);
  outcome = Call("scriptSvc.nested", R"(["nsITestSvc.add", 2, 3])");
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ("5", outcome.json);
}

// Keeps the answer it is given and the thread it came on.
class RecordingObserver final : public nsIWebserverJsProviderObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnResult(nsIVariant* aResult, nsresult aStatus) override {
    result = aResult;
    status = aStatus;
    onMainThread = NS_IsMainThread();
    answered = true;
    return NS_OK;
  }
  nsCOMPtr<nsIVariant> result;
  nsresult status = NS_OK;
  bool onMainThread = false;
  std::atomic<bool> answered{false};

 private:
  ~RecordingObserver() = default;
};

NS_IMPL_ISUPPORTS(RecordingObserver, nsIWebserverJsProviderObserver)

TEST_F(ScriptProviderTest, RpcRefusesWhatItCannotCallAndAnswersTheRestOnTheMainThread) {
  nsCOMPtr<nsIEventTarget> pool = do_GetService(NS_VEMTOTHREADPOOL_CONTRACTID);
  ASSERT_TRUE(pool);
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
  RefPtr<nsWebserverJSRCPCaller> caller = new nsWebserverJSRCPCaller(mDispatcher, provider, pool);
  RefPtr<nsWebserverJSRCPCaller> poolless =
      new nsWebserverJSRCPCaller(mDispatcher, provider, nullptr);
  RefPtr<RecordingObserver> observer = new RecordingObserver();
  EXPECT_EQ(NS_ERROR_UNEXPECTED, poolless->Rpc(observer, nullptr, "nsITestSvc.add"_ns, nullptr, 0));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, caller->Rpc(nullptr, nullptr, "nsITestSvc.add"_ns, nullptr, 0));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, caller->Rpc(observer, nullptr, "nsITestSvc.add"_ns, nullptr, 2));

  // Without arguments: the call is made, and its failure is the answer.
  ASSERT_EQ(NS_OK, caller->Rpc(observer, nullptr, "nsITestSvc.add"_ns, nullptr, 0));
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return observer->answered.load(); }, kMaxRealMs));
  EXPECT_TRUE(observer->onMainThread);
  EXPECT_TRUE(NS_FAILED(observer->status));
  EXPECT_FALSE(observer->result);
}

// A request's end detaches its call-target provider from the record that
// the connection reuses: what a late script call does with it reaches no
// later request's session.
TEST_F(ScriptProviderTest, ADetachedProviderLeavesTheRecordAlone) {
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
  auto* basic = static_cast<nsHttpdWebservicesProviderBasic*>(provider.get());
  basic->Detach();
  nsAutoCString key;
  EXPECT_EQ(NS_ERROR_UNEXPECTED, provider->RegisterSupports(mService, NS_GET_IID(nsITestSvc), key));
  EXPECT_FALSE(mRequest->mSession);
  EXPECT_FALSE(mRequest->mSessionCreated);
  nsCOMPtr<nsISupports> object;
  EXPECT_EQ(NS_ERROR_UNEXPECTED,
            provider->GetSupports("@0123456789abcdef"_ns, getter_AddRefs(object)));
  EXPECT_EQ(NS_ERROR_UNEXPECTED, provider->UnregisterSupports(mService));
}

// Script calls reach the provider from other threads while the request
// ends: each call sees the request either whole or gone.
TEST_F(ScriptProviderTest, DetachingWhileOtherThreadsRegisterIsSafe) {
  for (int round = 0; round < 20; ++round) {
    mRequest = new nsHttpdMethodProviderData(nullptr, false);
    nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
          nsAutoCString key;
          nsresult rv = provider->RegisterSupports(mService, NS_GET_IID(nsITestSvc), key);
          EXPECT_TRUE(rv == NS_OK || rv == NS_ERROR_UNEXPECTED) << uint32_t(rv);
        }
      });
    }
    go = true;
    static_cast<nsHttpdWebservicesProviderBasic*>(provider.get())->Detach();
    for (std::thread& thread : threads) thread.join();
    // A session made before the end is the record's; none is made after.
    nsAutoCString key;
    EXPECT_EQ(NS_ERROR_UNEXPECTED,
              provider->RegisterSupports(mService, NS_GET_IID(nsITestSvc), key));
    EXPECT_EQ(bool(mRequest->mSession), mRequest->mSessionCreated);
  }
}

}  // namespace
