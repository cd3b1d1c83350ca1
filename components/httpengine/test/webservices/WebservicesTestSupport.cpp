#include "WebservicesTestSupport.h"

#include "identity/nsWebserverSessionManager.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIPropertyBag2.h"
#include "nsServiceManagerUtils.h"
#include "tarsilo/nsWebserverContextManager.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/JsonUtils.h"
#include "vemto/ModuleFactories.h"

namespace {

TestSvc* sService = nullptr;

// The service the category names: the fixture's own object.
nsresult TestSvcConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  if (!sService) return NS_ERROR_NOT_AVAILABLE;
  return sService->QueryInterface(aIID, aResult);
}

}  // namespace

std::string ToJson(nsIVariant* value) {
  if (!value) return "";
  nsAutoCString text;
  EXPECT_EQ(NS_OK, JsonUtils::serializeToJSON(value, text));
  return std::string(text.get(), text.Length());
}

bool IsSessionKey(const std::string& text) {
  return text.size() == 17 && text[0] == '@' &&
         text.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
}

nsCOMPtr<nsIVariant> FromJson(const std::string& text) {
  nsCOMPtr<nsIVariant> value;
  EXPECT_EQ(NS_OK, JsonUtils::parseFromText(text, getter_AddRefs(value))) << text;
  return value;
}

void WebservicesTest::SetUp() {
  ComponentModelTest::SetUp();
  using vemto::core::RegisterConstructor;
  static const nsCID kSessionsCID = NS_WEBSERVERSESSIONMANAGER_CID;
  static const nsCID kContextsCID = NS_WEBSERVERCONTEXTMANAGER_CID;
  static const nsCID kTestSvcCID = NS_TESTSVC_CID;
  ASSERT_EQ(NS_OK, RegisterConstructor(kSessionsCID, NS_WEBSERVERSESSIONMANAGER_CONTRACTID,
                                       vemto::MakeEachTimeWithInit<nsWebserverSessionManager>));
  ASSERT_EQ(NS_OK, RegisterConstructor(kContextsCID, NS_WEBSERVERCONTEXTMANAGER_CONTRACTID,
                                       vemto::MakeEachTimeWithInit<nsWebserverContextManager>));
  mService = new TestSvc();
  sService = mService;
  ASSERT_EQ(NS_OK, RegisterConstructor(kTestSvcCID, NS_TESTSVC_CONTRACTID, TestSvcConstructor));
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  ASSERT_EQ(NS_OK, categories->AddCategoryEntry(NS_HTTPDWEBSERVICES_CATEGORY, "nsITestSvc",
                                                NS_TESTSVC_CONTRACTID, false, true, nullptr));
  mSessions = do_GetService(kSessionsCID);
  mContexts = do_GetService(kContextsCID);
  ASSERT_TRUE(mSessions && mContexts);
  mDispatcher = new nsHttpdWebservices();
  ASSERT_EQ(NS_OK, mDispatcher->Init());
  mRequest = std::make_shared<nsHttpdWebservicesRequest>();
}

void WebservicesTest::TearDown() {
  mRequest = nullptr;
  mDispatcher = nullptr;
  mSessions = nullptr;
  mContexts = nullptr;
  sService = nullptr;
  mService = nullptr;
  ComponentModelTest::TearDown();
}

nsCOMPtr<nsIHttpdWebservicesProvider> WebservicesTest::Provider(bool withRequest) {
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  nsCOMPtr<nsIInterfaceInfoManager> interfaces =
      do_GetService(NS_INTERFACEINFOMANAGER_SERVICE_CONTRACTID);
  return new nsHttpdWebservicesProviderBasic(withRequest ? mRequest : nullptr, mSessions,
                                             categories, interfaces);
}

CallOutcome WebservicesTest::CallWith(const std::string& target, nsIVariant* args,
                                      nsIHttpdWebservicesProvider* provider) {
  CallOutcome outcome;
  uint32_t argc = 0;
  nsIVariant** argv = nullptr;
  outcome.rv = mDispatcher->PrepareArgumentsArray(args, &argc, &argv);
  if (NS_FAILED(outcome.rv)) {
    bool reported = false;
    outcome.status = nsHttpdWebservices::StatusFor(outcome.rv, &reported);
    return outcome;
  }
  outcome.rv = mDispatcher->Call(nsDependentCString(target.c_str()), provider, argc, argv,
                                 &outcome.status, getter_AddRefs(outcome.result));
  for (uint32_t i = 0; i < argc; ++i) argv[i]->Release();
  NS_Free(argv);
  outcome.json = ToJson(outcome.result);
  return outcome;
}

CallOutcome WebservicesTest::Run(const std::string& target, const std::string& argsJson) {
  nsCOMPtr<nsIVariant> args = argsJson.empty() ? nullptr : FromJson(argsJson);
  return CallWith(target, args, Provider());
}

CallOutcome WebservicesTest::Run(const std::string& callText) {
  nsCOMPtr<nsIVariant> call = FromJson(callText);
  nsCOMPtr<nsISupports> held;
  EXPECT_EQ(NS_OK, call->GetAsISupports(getter_AddRefs(held)));
  nsCOMPtr<nsIPropertyBag2> bag = do_QueryInterface(held);
  EXPECT_TRUE(bag);
  nsAutoCString target;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsAUTF8String(u"target"_ns, target));
  nsCOMPtr<nsIVariant> args;
  bag->Get(u"args"_ns, getter_AddRefs(args));
  return CallWith(std::string(target.get(), target.Length()), args, Provider());
}
