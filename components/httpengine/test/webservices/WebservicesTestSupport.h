// What the dispatcher's tests share: the component model with the server
// core's session and context managers, the test service registered as the
// web service "nsITestSvc", a dispatcher, and a request with its session.
#ifndef HTTPENGINE_TEST_WEBSERVICES_WEBSERVICESTESTSUPPORT_H
#define HTTPENGINE_TEST_WEBSERVICES_WEBSERVICESTESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "HttpTestSupport.h"
#include "TestSvc.h"
#include "mozilla/RefPtr.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverSessionManager.h"
#include "record/nsHttpdMethodProviderData.h"
#include "webservices/nsHttpdWebservices.h"
#include "webservices/nsHttpdWebservicesProviderBasic.h"

// The outcome of one remote call.
struct CallOutcome {
  nsresult rv = NS_OK;  // what Call returned
  uint16_t status = 0;
  std::string json;  // the result as JSON text; "" when there is none
  nsCOMPtr<nsIVariant> result;
};

class WebservicesTest : public ComponentModelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers the engine's module as the host loads it (its load step
  // included), so that its classes and category rows answer; TearDown
  // unloads it.
  void RegisterEngineModule();
  // A provider for the request (with or without a request record).
  nsCOMPtr<nsIHttpdWebservicesProvider> Provider(bool withRequest = true);
  // Runs a JSON-RPC call text ({"target": ..., "args": ...}) through the
  // JSON reader, PrepareArgumentsArray and Call with the request's provider.
  CallOutcome Run(const std::string& callText);
  CallOutcome Run(const std::string& target, const std::string& argsJson);
  // Call with already prepared arguments.
  CallOutcome CallWith(const std::string& target, nsIVariant* args,
                       nsIHttpdWebservicesProvider* provider);

  RefPtr<TestSvc> mService;  // what "nsITestSvc" resolves to
  RefPtr<nsHttpdWebservices> mDispatcher;
  RefPtr<nsHttpdMethodProviderData> mRequest;
  nsCOMPtr<nsIWebserverSessionManager> mSessions;
  nsCOMPtr<nsIWebserverContextManager> mContexts;
  bool mEngineModuleLoaded = false;
};

// JSON text of a variant ("" for null).
std::string ToJson(nsIVariant* value);
// "@" and 16 lowercase hexadecimal digits.
bool IsSessionKey(const std::string& text);
// A variant read from JSON text.
nsCOMPtr<nsIVariant> FromJson(const std::string& text);

#endif
