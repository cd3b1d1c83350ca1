// What the tests of the remote-call POST providers share: the engine's
// module registered with a small call limit, an authenticated user, and a
// request answered by a provider as that user or as nobody.
#ifndef HTTPENGINE_TEST_POST_REMOTECALLTEST_H
#define HTTPENGINE_TEST_POST_REMOTECALLTEST_H

#include <cstdint>
#include <string>

#include "PostTestSupport.h"
#include "WebservicesTestSupport.h"
#include "nsIHttpdMethodProvider.h"
#include "vemto/WebserverIdentities.h"

struct Answer {
  uint16_t status;
  std::string body;
  std::string head;
};

class RemoteCallTest : public WebservicesTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Answers the request with the provider, as the user (the user's context
  // current on the thread meanwhile) or without one.
  Answer AnswerWith(nsIHttpdMethodProvider* provider, PostRequest& request, bool withUser);

  // "vemto.webserver.httpd.webservices.max-calls" while the module loads.
  static constexpr int kMaxCalls = 4;
  nsCOMPtr<nsIWebserverPasswordContext> mContext;
};

#endif
