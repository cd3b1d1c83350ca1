// One-time tokens: an authenticated client registers a token for one path
// with the digest of a secret; one later request for that path that names
// the token and presents the secret is served as that client. Tokens that
// are not used expire after "vemto.webserver.unique-tokens-timeout" seconds.
// At most kTokenLimit are kept, of at most kTokenBytes in all (a token's
// path and digest are its client's choice): a new one pushes out the oldest
// until it fits, and one larger than the whole table is refused.
#ifndef NSWEBSERVERUNIQUETOKENSMANAGER_H
#define NSWEBSERVERUNIQUETOKENSMANAGER_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsITimer.h"
#include "nsITimerCallback.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverUniqueTokensChecker.h"
#include "nsIWebserverUniqueTokensManager.h"
#include "nsWeakReference.h"

class nsWebserverUniqueToken;

class nsWebserverUniqueTokensManager final : public nsIWebserverUniqueTokensManager,
                                             public nsIWebserverUniqueTokensChecker,
                                             public nsITimerCallback,
                                             public nsIObserver,
                                             public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERUNIQUETOKENSMANAGER
  NS_DECL_NSIWEBSERVERUNIQUETOKENSCHECKER
  NS_DECL_NSITIMERCALLBACK
  NS_DECL_NSIOBSERVER

  nsWebserverUniqueTokensManager();

  // Takes the context service, makes the timer (firing on the main thread),
  // takes the preference service and watches the time-out.
  nsresult Init();

  static constexpr size_t kTokenLimit = 1024;
  static constexpr size_t kTokenBytes = 1u << 20;

 private:
  ~nsWebserverUniqueTokensManager();

  uint16_t Timeout();
  // mTokenLock held.
  nsresult ArmTimerIfNeeded();
  // Takes the token out of the table, with its bytes; mTokenLock held.
  std::unique_ptr<nsWebserverUniqueToken> Take(
      std::unordered_map<std::string, std::unique_ptr<nsWebserverUniqueToken>>::iterator entry);
  nsresult AskTimer();

  std::mutex mTokenLock;
  nsCOMPtr<nsIPrefBranch> mPrefBranch;
  std::unordered_map<std::string, std::unique_ptr<nsWebserverUniqueToken>> mTokens;  // mTokenLock
  size_t mBytes = 0;  // mTokenLock: the tokens' Cost() in all
  nsCOMPtr<nsITimer> mTimer;
  bool mTimerArmed = false;  // mTokenLock
  nsCOMPtr<nsIWebserverContextManager> mContextManager;
};

#endif
