// The thread-limit service: the three limits of the server's worker pool,
// read from the preferences at every call.
#ifndef NSWEBSERVERCONFIGURATOR_H
#define NSWEBSERVERCONFIGURATOR_H

#include <atomic>

#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverConfigurator.h"
#include "nsWeakReference.h"

class nsWebserverConfigurator final : public nsIWebserverConfigurator,
                                      public nsSupportsWeakReference {
 public:
  // Atomic: the service manager hands the object to any thread that asks.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERCONFIGURATOR

  nsWebserverConfigurator() = default;

  // Takes the host's preference service; called once before the object is
  // handed out.
  nsresult Init();

  static constexpr const char* kMaxThreadsPref = "vemto.webserver.max-threads";
  static constexpr const char* kMinThreadsPref = "vemto.webserver.min-threads";
  static constexpr const char* kMaxIdleThreadsPref = "vemto.webserver.max-idle-threads";

 private:
  ~nsWebserverConfigurator();
  enum Limit { kMax, kMin, kMaxIdle, kLimitCount };
  nsresult ReadLimit(Limit limit, uint16_t* aResult);
  // Says once in the log why a limit is unusable; a good read re-arms it.
  void ReportUnusable(Limit limit, const char* why);

  nsCOMPtr<nsIPrefBranch> mPrefs;
  // The pool asks at every connection: one line per problem, not per call.
  std::atomic<bool> mReported[kLimitCount] = {};
};

#endif
