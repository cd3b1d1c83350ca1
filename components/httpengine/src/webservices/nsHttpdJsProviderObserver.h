// The observer on which a script-served call waits: the script provider
// answers it once, on the main thread, while the request's worker sleeps in
// Wait. An answer that comes after the wait gave up is kept and dropped
// with the observer; it reaches nobody.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDJSPROVIDEROBSERVER_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDJSPROVIDEROBSERVER_H

#include <cstdint>

#include "mozilla/CondVar.h"
#include "mozilla/Mutex.h"
#include "nsCOMPtr.h"
#include "nsIVariant.h"
#include "nsIWebserverJsProvider.h"

class nsHttpdJsProviderObserver final : public nsIWebserverJsProviderObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERJSPROVIDEROBSERVER

  // A second answer (the host's "already initialised").
  static constexpr nsresult kAlreadyAnswered = nsresult(0xC1F30002);
  // How long a call waits for its script provider.
  static constexpr int64_t kWaitMicroseconds = 30'000'000;

  nsHttpdJsProviderObserver();

  // Waits on the platform's clock until the observer is answered, at most
  // `aMicroseconds`: hands out the answer's result (the observer keeps
  // none) and returns its code; NS_ERROR_HTTPD_WEBSERVICES_504 when the
  // time ran out first.
  nsresult Wait(int64_t aMicroseconds, nsIVariant** aResult);

 private:
  ~nsHttpdJsProviderObserver() = default;

  mozilla::Mutex mLock;
  mozilla::CondVar mAnsweredCondition;
  // Written once, under mLock, before mAnswered is set.
  nsCOMPtr<nsIVariant> mResult;
  nsresult mStatus = NS_OK;
  bool mAnswered = false;
};

#endif
