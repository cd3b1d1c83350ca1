// A method provider for the dispatch tests: it answers with the result it
// is told to, sets 200 on success, and notes the current user context and
// the request its context carries while it runs.
#ifndef HTTPENGINE_TEST_STUBMETHODPROVIDER_H
#define HTTPENGINE_TEST_STUBMETHODPROVIDER_H

#include <initializer_list>

#include "nsCOMPtr.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIWebserverContext.h"

class StubMethodProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  // Shared by every instance: the service manager keeps one anyway.
  static nsresult sResult;
  static int sCalls;
  static nsCOMPtr<nsIWebserverContext> sCurrentContext;
  static nsCOMPtr<nsIHttpdHeader> sContextRequest;

  static void Forget();
  // Registers it in the method providers category for each of `methods`.
  static void RegisterFor(std::initializer_list<const char*> methods);

 private:
  ~StubMethodProvider() = default;
};

#endif
