// What the web-service POST providers share: the services a remote call
// needs, bound once, and the per-request call-target resolver.
#ifndef HTTPENGINE_POST_NSHTTPDPOSTGENERICWEBSERVICESPROVIDER_H
#define HTTPENGINE_POST_NSHTTPDPOSTGENERICWEBSERVICESPROVIDER_H

#include <cstdint>
#include <utility>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdWebservices.h"
#include "nsIInterfaceInfoManager.h"
#include "nsIVariant.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverSessionManager.h"
#include "nsString.h"
#include "webservices/nsHttpdWebservicesProviderBasic.h"

class nsIWritablePropertyBag2;

class nsHttpdPostGenericWebservicesProvider : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // The most calls one batch may hold when the preference does not say.
  static constexpr uint32_t kDefaultMaxCalls = 256;

  // Binds the services and makes every web service exist before the first
  // remote call.
  virtual nsresult Init();

 protected:
  virtual ~nsHttpdPostGenericWebservicesProvider() = default;

  // The argument vector that PrepareArgumentsArray hands out, released with
  // its holder.
  struct Arguments {
    uint32_t count = 0;
    nsIVariant** values = nullptr;

    Arguments() = default;
    Arguments(Arguments&& aOther) noexcept
        : count(std::exchange(aOther.count, 0)), values(std::exchange(aOther.values, nullptr)) {}
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    Arguments& operator=(Arguments&&) = delete;
    ~Arguments();
  };

  // The call targets of one request. A script call that outlives the
  // request keeps the resolver, never the record that the connection's next
  // request reuses: the resolver is detached when its holder goes.
  class Resolver {
   public:
    explicit Resolver(RefPtr<nsHttpdWebservicesProviderBasic> aProvider)
        : mProvider(std::move(aProvider)) {}
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    ~Resolver() { mProvider->Detach(); }
    operator nsHttpdWebservicesProviderBasic*() const { return mProvider; }

   private:
    RefPtr<nsHttpdWebservicesProviderBasic> mProvider;
  };
  Resolver MakeResolver(nsIHttpdMethodProviderData* aData);

  // The error report that the called service left in this thread's user
  // context (empty and 0 without one); the context's report is cleared, so
  // that a later failure of the same request does not repeat it.
  void TakeErrorReport(nsACString& aDescription, uint16_t& aCode);

  // Whether a request of `calls` calls is taken (at most max-calls); the
  // count is told to the request's context, for services that judge a call
  // by the request carrying it.
  bool TakesCalls(uint32_t calls);

  // A new variant that holds aBag as nsIPropertyBag.
  static nsresult WrapBag(nsIWritablePropertyBag2* aBag, nsIVariant** aOut);

  // Written by Init only.
  nsCOMPtr<nsICategoryManager> mCategoryManager;
  nsCOMPtr<nsIWebserverSessionManager> mSessionManager;
  nsCOMPtr<nsIWebserverContextManager> mContextManager;
  nsCOMPtr<nsIInterfaceInfoManager> mInterfaceInfoManager;
  nsCOMPtr<nsIHttpdWebservices> mDispatcher;
  // "vemto.webserver.httpd.webservices.max-calls".
  uint32_t mMaxCalls = kDefaultMaxCalls;
};

#endif
