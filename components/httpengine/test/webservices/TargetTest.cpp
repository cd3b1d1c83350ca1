// Call names and the objects they reach: services, class information,
// " as ", and objects kept in the caller's session.
#include "WebservicesTestSupport.h"
#include "nsICategoryManager.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ClassInfo.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"

using vemto::httpengine::CallName;
using vemto::httpengine::SplitCallName;

// The test service behind a name that is no interface name, telling its
// interfaces through class information.
class ClassInfoSvc final : public nsITestSvc {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_FORWARD_NSITESTSVC(mInner->)
  explicit ClassInfoSvc(nsITestSvc* aInner) : mInner(aInner) {}

 private:
  ~ClassInfoSvc() = default;
  nsCOMPtr<nsITestSvc> mInner;
};

NS_IMPL_CLASSINFO(ClassInfoSvc, nullptr, nsIClassInfo::THREADSAFE, NS_TESTSVC_CID, nsITestSvc)
NS_IMPL_ISUPPORTS_CI(ClassInfoSvc, nsITestSvc)

namespace {

ClassInfoSvc* sClassInfoSvc = nullptr;

nsresult ClassInfoSvcConstructor(nsISupports*, const nsIID& aIID, void** aResult) {
  return sClassInfoSvc->QueryInterface(aIID, aResult);
}

class TargetTest : public WebservicesTest {
 protected:
  void AddEntry(const char* category, const char* entry, const char* value) {
    nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    ASSERT_EQ(NS_OK, categories->AddCategoryEntry(category, entry, value, false, true, nullptr));
  }
  // The key under which the request's session keeps the test service.
  std::string KeepServiceInSession() {
    mService->outObject = mService;
    CallOutcome outcome = Run("nsITestSvc.giveObject", "[]");
    mService->outObject = nullptr;
    EXPECT_EQ(200, outcome.status);
    return outcome.json.substr(1, outcome.json.size() - 2);
  }
};

TEST(CallNameTest, TheLastPointDividesAndAsNamesTheInterface) {
  const struct {
    const char* target;
    nsresult rv;
    const char* object;
    const char* interfaceName;
    const char* method;
  } cases[] = {
      {"svc.m", NS_OK, "svc", "", "m"},
      {"a.b.c", NS_OK, "a.b", "", "c"},
      {"svc as nsIFoo.m", NS_OK, "svc", "nsIFoo", "m"},
      {"svc as    nsIFoo.m", NS_OK, "svc", "nsIFoo", "m"},
      {" as nsIFoo.m", NS_OK, " as nsIFoo", "", "m"},
      {"svc.", NS_OK, "svc", "", ""},
      {"svc", NS_ERROR_NOT_IMPLEMENTED, "", "", ""},
      {".m", NS_ERROR_NOT_IMPLEMENTED, "", "", ""},
      {"", NS_ERROR_NOT_IMPLEMENTED, "", "", ""},
  };
  for (const auto& c : cases) {
    CallName name;
    EXPECT_EQ(c.rv, SplitCallName(nsDependentCString(c.target), name)) << c.target;
    if (NS_FAILED(c.rv)) continue;
    EXPECT_STREQ(c.object, name.object.get()) << c.target;
    EXPECT_STREQ(c.interfaceName, name.interfaceName.get()) << c.target;
    EXPECT_STREQ(c.method, name.method.get()) << c.target;
  }
}

// A name is looked up as a C string: a NUL would cut it to the call before
// it. A target with any byte no name holds is refused whole, nothing called,
// whichever part of it the byte is in.
TEST_F(TargetTest, ATargetWithAByteNoNameHoldsCallsNothing) {
  AddEntry(NS_HTTPDWEBSERVICES_JS_CATEGORY, "scripted", "@vemto/test/nobody;1");
  const char* const kTargets[] = {
      R"(nsITestSvc.add\u0000zz)",
      R"(nsITestSvc\u0000x.add)",
      R"(nsITestSvc.add\u0000)",
      R"(nsITestSvc.a\u0001dd)",
      R"(nsITestSvc.add\n)",
      R"(nsITestSvc.add\u007f)",
      R"(nsITestSvc as nsITestSvc\u0000.add)",
      R"(scripted.run\u0000)",
  };
  for (const char* target : kTargets) {
    const uint32_t before = mService->calls;
    CallOutcome outcome = Run(std::string(R"({"target":")") + target + R"(","args":[2,3]})");
    EXPECT_EQ(400, outcome.status) << target;
    EXPECT_EQ(before, mService->calls) << target;
  }
  // Bytes beyond ASCII are no reason to refuse: such a name is only unknown.
  EXPECT_EQ(404, Run("nsITestSvc.add\xc3\xa9", "[2, 3]").status);
  EXPECT_EQ("5", Run(R"({"target":"nsITestSvc.add","args":[2,3]})").json);
}

TEST_F(TargetTest, ClassInformationNamesTheInterfacesToSearch) {
  static const nsCID kOtherCID = {0x0b1c2d3e, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
  RefPtr<ClassInfoSvc> described = new ClassInfoSvc(mService);
  sClassInfoSvc = described;
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kOtherCID, "@vemto/test/described;1",
                                                    ClassInfoSvcConstructor));
  AddEntry(NS_HTTPDWEBSERVICES_CATEGORY, "described", "@vemto/test/described;1");
  // The same service without class information, under a name that names no
  // interface, is searched as nsISupports only.
  AddEntry(NS_HTTPDWEBSERVICES_CATEGORY, "plain", NS_TESTSVC_CONTRACTID);
  EXPECT_EQ("5", Run("described.add", "[2, 3]").json);
  EXPECT_EQ(404, Run("plain.add", "[2, 3]").status);
  EXPECT_EQ("5", Run("plain as nsITestSvc.add", "[2, 3]").json);
  sClassInfoSvc = nullptr;
}

TEST_F(TargetTest, SessionObjectsAreReachedByTheirKeysUntilTheyAreGone) {
  std::string key = KeepServiceInSession();
  ASSERT_TRUE(IsSessionKey(key)) << key;
  EXPECT_EQ("7", Run(key + ".add", "[3, 4]").json);
  EXPECT_EQ("7", Run(key + " as nsITestSvc.add", "[3, 4]").json);
  // As an argument.
  mService->object = nullptr;
  ASSERT_EQ(200, Run("nsITestSvc.takeObject", "[\"" + key + "\"]").status);
  EXPECT_EQ(static_cast<nsISupports*>(static_cast<nsITestSvc*>(mService.get())),
            mService->object.get());
  mService->object = nullptr;
  // NS_ERROR_NOT_AVAILABLE: the object leaves the session and the call
  // counts as done.
  CallOutcome outcome = Run(key + ".unavailable", "[]");
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ(NS_OK, outcome.rv);
  EXPECT_EQ("", outcome.json);
  EXPECT_EQ(404, Run(key + ".add", "[3, 4]").status);
  EXPECT_EQ(404, Run("@0000000000000000.add", "[3, 4]").status);
}

TEST_F(TargetTest, ARequestWithoutSessionGetsOneWhenAnObjectIsKept) {
  EXPECT_FALSE(mRequest->mSession);
  std::string key = KeepServiceInSession();
  nsCOMPtr<nsIWebserverSession> session = mRequest->mSession;
  ASSERT_TRUE(session);
  EXPECT_TRUE(mRequest->mSessionCreated);
  nsCOMPtr<nsIVariant> held;
  session->Get(NS_ConvertUTF8toUTF16(key.c_str()), getter_AddRefs(held));
  EXPECT_TRUE(held);
  // A second object goes into the same session.
  mRequest->mSessionCreated = false;
  KeepServiceInSession();
  EXPECT_EQ(session, mRequest->mSession);
  EXPECT_FALSE(mRequest->mSessionCreated);
}

// Each refusal is logged as the check on the request record that failed.
TEST_F(TargetTest, SessionQuestionsWithoutRequestOrSession) {
  vemto::testing::LogCapture capture;
  const std::string noRecord = "'NS_ENSURE_TRUE(mData) failed'";
  const std::string noSession = "'NS_ENSURE_TRUE(mData->mSession) failed'";
  nsCOMPtr<nsIHttpdWebservicesProvider> detached = Provider(false);
  nsAutoCString key;
  nsCOMPtr<nsISupports> object;
  EXPECT_EQ(NS_ERROR_UNEXPECTED, detached->RegisterSupports(mService, NS_GET_IID(nsITestSvc), key));
  EXPECT_EQ(1u, capture.Count("debug", noRecord));
  capture.Clear();
  EXPECT_EQ(NS_ERROR_UNEXPECTED, detached->UnregisterSupports(mService));
  EXPECT_EQ(1u, capture.Count("debug", noRecord));
  capture.Clear();
  EXPECT_EQ(NS_ERROR_UNEXPECTED, detached->GetSupports("@0"_ns, getter_AddRefs(object)));
  EXPECT_EQ(1u, capture.Count("debug", noRecord));
  capture.Clear();

  nsCOMPtr<nsIHttpdWebservicesProvider> sessionless = Provider(true);
  EXPECT_EQ(NS_ERROR_FAILURE, sessionless->UnregisterSupports(mService));
  EXPECT_EQ(NS_ERROR_UNEXPECTED, sessionless->GetSupports("@0"_ns, getter_AddRefs(object)));
  EXPECT_EQ(1u, capture.Count("debug", noSession));
  EXPECT_EQ(0u, capture.Count("debug", noRecord));
}

TEST_F(TargetTest, ScriptProvidersAreAskedAboutNamesNoServiceHas) {
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
  bool served = true;
  EXPECT_EQ(NS_OK, provider->IsJsProvider("nsITestSvc.add"_ns, &served));
  EXPECT_FALSE(served);
  AddEntry(NS_HTTPDWEBSERVICES_JS_CATEGORY, "scripted", "@vemto/test/nobody;1");
  EXPECT_EQ(NS_OK, provider->IsJsProvider("scripted.run"_ns, &served));
  EXPECT_TRUE(served);
  // No script provider behind the entry's contract.
  EXPECT_EQ(404, Run("scripted.run", "[]").status);
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, provider->IsJsProvider("scripted"_ns, &served));
}

TEST_F(TargetTest, TheProviderDescribesItselfToScripts) {
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(Provider());
  ASSERT_TRUE(info);
  uint32_t count = 0;
  nsIID** iids = nullptr;
  ASSERT_EQ(NS_OK, info->GetInterfaces(&count, &iids));
  ASSERT_EQ(1u, count);
  EXPECT_TRUE(iids[0]->Equals(NS_GET_IID(nsIHttpdWebservicesProvider)));
  NS_Free(iids[0]);
  NS_Free(iids);
}

}  // namespace
