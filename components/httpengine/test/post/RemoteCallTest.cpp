/*
 * Prepares the engine module and a user for the remote-call tests, and runs single requests
 * against a provider. The call limit is set before the module is registered, so that the module
 * loads with it. AnswerWith then makes the user current only while the provider runs, and collects
 * the status, body and head of the response.
 */
#include "RemoteCallTest.h"

#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "response/nsHttpdResponse.h"

void RemoteCallTest::SetUp() {
  WebservicesTest::SetUp();
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  ASSERT_TRUE(prefs);
  prefs->SetIntPref("vemto.webserver.httpd.webservices.max-calls", kMaxCalls);
  RegisterEngineModule();
  mContext = vemto::test::NewPasswordContext();
  ASSERT_TRUE(mContext);
}

void RemoteCallTest::TearDown() {
  mContext = nullptr;
  WebservicesTest::TearDown();
}

Answer RemoteCallTest::AnswerWith(nsIHttpdMethodProvider* aProvider, PostRequest& aRequest,
                                  bool aWithUser) {
  // The user is given in two places, on the record and as the thread's current context; without a
  // user, the current context is set to null.
  if (aWithUser) aRequest.record->mUserContext = mContext;
  mContexts->SetCurrentContext(aWithUser ? mContext.get() : nullptr);
  EXPECT_EQ(NS_OK, aProvider->DealMethod(aRequest.record));
  mContexts->SetCurrentContext(nullptr);
  Answer answer;
  answer.status = aRequest.record->Response().Status();
  // SentBody comes before SentHead, because it is what sends the response and stores the head.
  answer.body = aRequest.SentBody();
  answer.head = aRequest.SentHead();
  return answer;
}
