// Proxy calls over a real socketpair inside one process: the test holds
// both the calling and the serving end, and runs the main thread on which
// the serving end runs the calls.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "ipc/Channel.h"
#include "ipc/RemoteCalls.h"
#include "mozilla/RefPtr.h"
#include "nsIObserver.h"
#include "nsISupportsImpl.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/FailureCodes.h"
#include "vemto/MultiProcessProxy.h"
#include "vemto/TestMainLoop.h"
#include "xptcall.h"

namespace {

using vemto::ipc::AnswerTable;
using vemto::ipc::Channel;
using vemto::ipc::Message;
using vemto::ipc::RemoteCaller;

constexpr char kContract[] = "@vemto/test/remote-target;1";
constexpr nsCID kTargetCID = {
    0x3e9a4c21, 0x7b5d, 0x4f08, {0x9c, 0x6e, 0x2a, 0x1b, 0x4d, 0x8f, 0x0e, 0x57}};

// What runs on the serving side: keeps the text it was given.
class Target final : public nsISupportsCString {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetType(uint16_t* aType) override {
    *aType = TYPE_CSTRING;
    return NS_OK;
  }
  NS_IMETHOD GetData(nsACString& aData) override {
    aData.Assign(gData.data(), uint32_t(gData.size()));
    return NS_OK;
  }
  NS_IMETHOD SetData(const nsACString& aData) override {
    EXPECT_TRUE(NS_IsMainThread());
    gData.assign(aData.BeginReading(), aData.Length());
    return gData == "refuse" ? NS_ERROR_ILLEGAL_VALUE : NS_OK;
  }
  NS_IMETHOD ToString(char** aResult) override {
    *aResult = NS_strdup(gData.c_str());
    return NS_OK;
  }
  static std::string gData;

 private:
  ~Target() = default;
};
std::string Target::gData;
NS_IMPL_ISUPPORTS(Target, nsISupportsCString, nsISupportsPrimitive)

// The same with UTF-16 texts.
class WideTarget final : public nsISupportsString {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetType(uint16_t* aType) override {
    *aType = TYPE_STRING;
    return NS_OK;
  }
  NS_IMETHOD GetData(nsAString& aData) override {
    aData.Assign(gData.data(), uint32_t(gData.size()));
    return NS_OK;
  }
  NS_IMETHOD SetData(const nsAString& aData) override {
    gData.assign(aData.BeginReading(), aData.Length());
    return NS_OK;
  }
  NS_IMETHOD ToString(char16_t** aResult) override {
    *aResult = NS_strdup(gData.c_str());
    return NS_OK;
  }
  static std::u16string gData;

 private:
  ~WideTarget() = default;
};
std::u16string WideTarget::gData;
NS_IMPL_ISUPPORTS(WideTarget, nsISupportsString, nsISupportsPrimitive)

template <class T>
nsresult Make(nsISupports* outer, const nsIID& iid, void** result) {
  if (outer) return NS_ERROR_NO_AGGREGATION;
  RefPtr<T> target = new T();
  return target->QueryInterface(iid, result);
}
constexpr char kWideContract[] = "@vemto/test/remote-wide-target;1";
constexpr nsCID kWideTargetCID = {
    0x5b2e8d13, 0x4c7a, 0x4e91, {0xa3, 0x0f, 0x6d, 0x2c, 0x91, 0xb8, 0x47, 0xe5}};
nsresult NoForwarder(const nsIID&, void**) { return NS_ERROR_NOT_IMPLEMENTED; }

class RemoteCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kTargetCID, kContract, Make<Target>));
    ASSERT_EQ(NS_OK, vemto::RegisterProxyForwarder(kContract, NS_GET_IID(nsISupportsCString),
                                                   NoForwarder));
    ASSERT_EQ(NS_OK,
              vemto::core::RegisterConstructor(kWideTargetCID, kWideContract, Make<WideTarget>));
    ASSERT_EQ(NS_OK, vemto::RegisterProxyForwarder(kWideContract, NS_GET_IID(nsISupportsString),
                                                   NoForwarder));
    Target::gData.clear();
    WideTarget::gData.clear();
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    mAnswers = std::make_shared<AnswerTable>();
    mCalling = std::make_shared<Channel>(
        fds[0],
        [answers = mAnswers](Message&& m) {
          EXPECT_TRUE(vemto::ipc::TakeRemoteAnswer(*answers, m));
        },
        [answers = mAnswers](const std::string&) { answers->FailAll(); });
    mServing = std::make_shared<Channel>(
        fds[1], [this](Message&& m) { EXPECT_TRUE(vemto::ipc::ServeRemoteCall(mServing, m)); },
        nullptr);
    ASSERT_TRUE(mCalling->Start() && mServing->Start());
    mCaller = std::make_unique<RemoteCaller>(mCalling, mAnswers);
  }
  void TearDown() override {
    mCaller.reset();
    mCalling->Close();
    mServing->Close();
    EXPECT_TRUE(vemto::test::DrainEvents());  // calls still posted
    mCalling.reset();
    mServing.reset();
    vemto::UnregisterProxyForwarder(kContract, NS_GET_IID(nsISupportsCString));
    vemto::UnregisterProxyForwarder(kWideContract, NS_GET_IID(nsISupportsString));
    vemto::core::Shutdown();
  }

  // Makes the call on another thread while this one serves it.
  nsresult Call(const char* contract, uint16_t method, nsXPTCVariant* slot,
                const nsIID& iid = NS_GET_IID(nsISupportsCString)) {
    auto result = std::async(std::launch::async,
                             [&] { return mCaller->Invoke(contract, iid, method, 1, slot); });
    EXPECT_TRUE(vemto::test::RunMainLoopUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        20000));
    return result.get();
  }

  std::shared_ptr<AnswerTable> mAnswers;
  std::shared_ptr<Channel> mCalling, mServing;
  std::unique_ptr<RemoteCaller> mCaller;
};

TEST_F(RemoteCallsTest, StringsAndResultsTravelBothWays) {
  const std::string text("caf\xc3\xa9\0end", 9);
  nsAutoCString in;
  in.Assign(text.data(), uint32_t(text.size()));
  nsXPTCVariant slot;
  slot.Init(nsXPTType::T_CSTRING);
  slot.val.p = &in;
  EXPECT_EQ(NS_OK, Call(kContract, 5, &slot));  // SetData
  EXPECT_EQ(text, Target::gData);

  nsAutoCString out;
  slot.InitIndirect(&out);
  EXPECT_EQ(NS_OK, Call(kContract, 4, &slot));  // GetData: a string a getter fills
  EXPECT_EQ(text, std::string(out.BeginReading(), out.Length()));

  uint16_t type = 0;
  slot.InitIndirect(&type);
  EXPECT_EQ(NS_OK, Call(kContract, 3, &slot));
  EXPECT_EQ(nsISupportsPrimitive::TYPE_CSTRING, type);

  char* copy = nullptr;
  slot.InitIndirect(&copy);
  EXPECT_EQ(NS_OK, Call(kContract, 6, &slot));  // ToString: an allocated text
  ASSERT_TRUE(copy);
  EXPECT_STREQ("caf\xc3\xa9", copy);
  NS_Free(copy);

  // The method's own failure comes back as it is.
  in.Assign("refuse");
  slot.Init(nsXPTType::T_CSTRING);
  slot.val.p = &in;
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, Call(kContract, 5, &slot));
}

TEST_F(RemoteCallsTest, Utf16TextsTravelWholeWithANulInside) {
  const std::u16string text(u"caf\u00e9\0end \u2713", 10);
  nsAutoString in;
  in.Assign(text.data(), uint32_t(text.size()));
  nsXPTCVariant slot;
  slot.Init(nsXPTType::T_ASTRING);
  slot.val.p = &in;
  EXPECT_EQ(NS_OK, Call(kWideContract, 5, &slot, NS_GET_IID(nsISupportsString)));  // SetData
  EXPECT_TRUE(text == WideTarget::gData) << "cut in the call";

  nsAutoString out;
  slot.InitIndirect(&out);
  EXPECT_EQ(NS_OK, Call(kWideContract, 4, &slot, NS_GET_IID(nsISupportsString)));  // GetData
  EXPECT_TRUE(text == std::u16string(out.BeginReading(), out.Length())) << "cut in the answer";
}

// Arguments too long for one message are refused before anything is sent;
// results too long come back as a failure at once, not after the bound.
TEST_F(RemoteCallsTest, WhatDoesNotFitOneMessageFailsAtOnceEitherWay) {
  nsAutoCString in;
  in.Assign(std::string(vemto::ipc::kMaxBody, 'x').c_str());
  nsXPTCVariant slot;
  slot.Init(nsXPTType::T_CSTRING);
  slot.val.p = &in;
  EXPECT_EQ(NS_ERROR_INVALID_ARG,
            mCaller->Invoke(kContract, NS_GET_IID(nsISupportsCString), 5, 1, &slot));
  EXPECT_EQ("", Target::gData) << "never called";

  Target::gData.assign(vemto::ipc::kMaxBody, 'y');
  nsAutoCString out;
  slot.InitIndirect(&out);
  EXPECT_EQ(NS_ERROR_FAILURE, Call(kContract, 4, &slot));  // the bound would be NOT_AVAILABLE
  EXPECT_TRUE(out.IsEmpty());
}

TEST_F(RemoteCallsTest, OnlyRegisteredPairsRunAndInterfacesDoNotTravel) {
  ASSERT_EQ(NS_OK,
            vemto::core::RegisterConstructor(kTargetCID, "@vemto/test/unlisted;1", Make<Target>));
  nsAutoCString in("x");
  nsXPTCVariant slot;
  slot.Init(nsXPTType::T_CSTRING);
  slot.val.p = &in;
  EXPECT_EQ(NS_ERROR_NO_ENTRY, Call("@vemto/test/unlisted;1", 5, &slot));
  EXPECT_EQ("", Target::gData) << "never called";

  // nsIObserver::Observe takes an interface: refused before anything is sent.
  nsXPTCVariant slots[3];
  for (auto& s : slots) s.Init(nsXPTType::T_VOID);
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED,
            mCaller->Invoke(kContract, NS_GET_IID(nsIObserver), 3, 3, slots));
  EXPECT_EQ(NS_ERROR_INVALID_ARG,
            mCaller->Invoke(kContract, NS_GET_IID(nsISupportsCString), 99, 1, &slot));
}

TEST_F(RemoteCallsTest, ACallFailsAtOnceWhenTheOtherSideGoes) {
  nsAutoCString out;
  nsXPTCVariant slot;
  slot.InitIndirect(&out);
  // Nobody runs the main thread, so the call waits; the other side's end
  // closing ends the wait.
  testing::internal::CaptureStderr();
  auto result = std::async(std::launch::async, [&] {
    return mCaller->Invoke(kContract, NS_GET_IID(nsISupportsCString), 4, 1, &slot);
  });
  mServing->Close();
  EXPECT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(4)));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, result.get());
  // The end is told by the channel, not as an unanswered call.
  EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStderr().find("no answer from"));
  // And every call after it.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE,
            mCaller->Invoke(kContract, NS_GET_IID(nsISupportsCString), 4, 1, &slot));
}

TEST_F(RemoteCallsTest, AnUnansweredCallGivesUpAfterItsBound) {
  Target::gData = "late";
  nsAutoCString out;
  nsXPTCVariant slot;
  slot.InitIndirect(&out);
  // The main thread is not run: the call is never served, and since the
  // other side still takes messages nothing else would say so.
  testing::internal::CaptureStderr();
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE,
            mCaller->Invoke(kContract, NS_GET_IID(nsISupportsCString), 4, 1, &slot));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find(
                "call of @vemto/test/remote-target;1 method 4: no answer from the other process"));
  // Served late, once the caller gave up: the answer is dropped. Answers
  // come back in order, so once a later call has its answer the late one
  // has been handled.
  EXPECT_TRUE(vemto::test::DrainEvents());
  nsAutoCString again;
  nsXPTCVariant next;
  next.InitIndirect(&again);
  EXPECT_EQ(NS_OK, Call(kContract, 4, &next));
  EXPECT_EQ("late", again);
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
