// The server's sessions: a table from random identifier to session, guarded
// by a reader-writer lock so that concurrent requests do not serialise on
// look-ups, and a one-shot timer that drops sessions nobody used for the
// time-out ("vemto.webserver.session-timeout", seconds). At most
// kSessionLimit sessions are kept: a new one pushes out the one used least
// recently, so that no client can grow the table without bound.
#ifndef NSWEBSERVERSESSIONMANAGER_H
#define NSWEBSERVERSESSIONMANAGER_H

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsITimer.h"
#include "nsITimerCallback.h"
#include "nsIWebserverSessionManager.h"
#include "nsReadWriteLock.h"
#include "nsWeakReference.h"

class nsWebserverSession;

namespace vemto::webserver {

// The time-outs of the identity services: seconds from an integer
// preference, read at each use; 30 when the read fails or the value lies
// outside 0 to 65535.
uint16_t ReadTimeoutSeconds(nsIPrefBranch* aPrefs, const char* aName);

// Prepares a timed table's expiry: a timer that fires on the main thread
// (never on whichever worker armed it first, which may be busy or retired),
// and the preference branch watched by `aObserver` for the time-out.
nsresult InitExpiry(nsIObserver* aObserver, const char* aTimeoutPref, nsCOMPtr<nsITimer>& aTimer,
                    nsCOMPtr<nsIPrefBranch>& aPrefs);

// Appends a random identifier (vemto/RandomIdentifier.h) and logs the
// generator's failure as a failed precondition; NS_ERROR_FAILURE then, with
// aId unchanged.
nsresult AppendLoggedRandomId(nsACString& aId);

// Where a timed table stands with an entry stamped at aStampMicros.
constexpr int64_t ExpiryMicros(int64_t aStampMicros, uint16_t aTimeoutSeconds) {
  return aStampMicros + int64_t(aTimeoutSeconds) * 1000000;
}

// The delay of a one-shot sweep for the oldest entry: until its expiry, at
// most the time-out, and 50 ms when it is already due (a sweep at the very
// microsecond of expiry removes nothing; the next one then takes it).
uint32_t SweepDelayMs(int64_t aOldestMicros, uint16_t aTimeoutSeconds, int64_t aNowMicros);

}  // namespace vemto::webserver

class nsWebserverSessionManager final : public nsIWebserverSessionManager,
                                        public nsITimerCallback,
                                        public nsIObserver,
                                        public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERSESSIONMANAGER
  NS_DECL_NSITIMERCALLBACK
  NS_DECL_NSIOBSERVER

  nsWebserverSessionManager();

  // Makes the timer (firing on the main thread), takes the preference
  // service and watches the time-out. Arms nothing yet.
  nsresult Init();

  static constexpr size_t kSessionLimit = 1024;

 private:
  ~nsWebserverSessionManager();

  uint16_t Timeout();
  // A registered session that is past its time-out counts as gone even
  // before the sweep has taken it out. The caller reads the time-out before
  // it takes the table lock, so that no request holds the table while it
  // reads a preference.
  static bool IsExpired(const nsWebserverSession& aSession, int64_t aNowMicros,
                        uint16_t aTimeoutSeconds);
  // Table lock held (either way).
  nsresult ArmTimerIfNeeded();
  nsresult AskTimer();
  // Table lock held exclusively: makes room for one more session by moving
  // the least recently used ones out into `aGone` (released by the caller
  // once the lock is free).
  void MakeRoom(std::vector<RefPtr<nsWebserverSession>>& aGone);

  nsReadWriteLock mTableLock;
  nsCOMPtr<nsIPrefBranch> mPrefBranch;
  std::unordered_map<std::string, RefPtr<nsWebserverSession>> mSessions;  // mTableLock
  nsCOMPtr<nsITimer> mTimer;
  // Touched under the shared lock by several threads at once; arming twice
  // only re-initialises the one timer.
  std::atomic<bool> mTimerArmed{false};
};

#endif
