/*
 * Runs remote calls against an in-process dispatcher and turns each outcome into values a test can
 * compare. Both Run overloads parse JSON into variants and end in CallWith, which prepares the
 * arguments, makes the call and renders the result as JSON. SetUp builds the surroundings these
 * calls share; TearDown takes them apart in an order that keeps the harness's unowned service
 * pointer valid.
 */
#include "WebservicesTestSupport.h"

#include "WebservicesHarness.h"
#include "module/nsHttpdModule.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIPropertyBag2.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/JsonUtils.h"

std::string ToJson(nsIVariant* value) {
  if (!value) return "";
  nsAutoCString text;
  EXPECT_EQ(NS_OK, JsonUtils::serializeToJSON(value, text));
  return std::string(text.get(), text.Length());
}

// The search starts at index 1 to skip the '@'. "@0123456789abcdef" has 17 characters and passes;
// with a capital F at the end the search stops at index 16 and the text is refused.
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
  mService = new TestSvc();
  ASSERT_EQ(NS_OK, vemto::test::StartWebservicesHarness(mService, mDispatcher));
  mSessions = do_GetService(NS_WEBSERVERSESSIONMANAGER_CONTRACTID);
  mContexts = do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
  ASSERT_TRUE(mSessions && mContexts);
  mRequest = new nsHttpdMethodProviderData(nullptr, false);
}

void WebservicesTest::RegisterEngineModule() {
  ASSERT_EQ(NS_OK, vemto::httpengine::kModule.loadProc());
  // Set before the registration is checked, so that TearDown runs the unload step even when
  // RegisterModule fails.
  mEngineModuleLoaded = true;
  ASSERT_EQ(NS_OK, vemto::core::RegisterModule(&vemto::httpengine::kModule));
}

void WebservicesTest::TearDown() {
  mRequest = nullptr;
  mDispatcher = nullptr;
  mSessions = nullptr;
  mContexts = nullptr;
  // Must come before mService is released, since the harness holds only a raw pointer to it.
  vemto::test::StopWebservicesHarness();
  mService = nullptr;
  if (mEngineModuleLoaded) {
    // The module's singletons go before its unload step takes their slots.
    vemto::core::ReleaseServices();
    vemto::httpengine::kModule.unloadProc();
    mEngineModuleLoaded = false;
  }
  ComponentModelTest::TearDown();
}

nsCOMPtr<nsIHttpdWebservicesProvider> WebservicesTest::Provider(bool withRequest) {
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  nsCOMPtr<nsIInterfaceInfoManager> interfaces =
      do_GetService(NS_INTERFACEINFOMANAGER_SERVICE_CONTRACTID);
  return new nsHttpdWebservicesProviderBasic(withRequest ? mRequest.get() : nullptr, mSessions,
                                             categories, interfaces);
}

CallOutcome WebservicesTest::CallWith(const std::string& target, nsIVariant* args,
                                      nsIHttpdWebservicesProvider* provider) {
  CallOutcome outcome;
  uint32_t argc = 0;
  nsIVariant** argv = nullptr;
  outcome.rv = mDispatcher->PrepareArgumentsArray(args, &argc, &argv);
  // After a failed preparation Call is not made: the status is derived from the error code, and
  // json and result stay empty.
  if (NS_FAILED(outcome.rv)) {
    bool reported = false;
    outcome.status = nsHttpdWebservices::StatusFor(outcome.rv, &reported);
    return outcome;
  }
  // Counted, not read up to a NUL: a target holding one reaches the dispatcher whole.
  outcome.rv =
      mDispatcher->Call(nsDependentCSubstring(target.data(), uint32_t(target.size())), provider,
                        argc, argv, &outcome.status, getter_AddRefs(outcome.result));
  // The array and one reference per element belong to this caller, and are given back whether or
  // not Call succeeded.
  for (uint32_t i = 0; i < argc; ++i) argv[i]->Release();
  NS_Free(argv);
  outcome.json = ToJson(outcome.result);
  return outcome;
}

CallOutcome WebservicesTest::Run(const std::string& target, const std::string& argsJson) {
  // Empty text means no arguments and passes a null variant; "[]" would go through the parser
  // instead.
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
  // The result of Get is not checked: a call text may leave out "args", but not "target".
  bag->Get(u"args"_ns, getter_AddRefs(args));
  return CallWith(std::string(target.get(), target.Length()), args, Provider());
}
