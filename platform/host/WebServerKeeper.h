// The player's hold on the web-server process: starts it and joins the
// link, and whenever it ends other than by the player's own stop (a crash,
// a kill, an exit of its own) starts it again, after a pause that grows
// with each try in a row, so that the device always comes back with its
// listeners. Each try is logged.
#ifndef VEMTO_HOST_WEBSERVERKEEPER_H
#define VEMTO_HOST_WEBSERVERKEEPER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "HostOptions.h"
#include "WebServerProcess.h"

namespace vemto::host {

class WebServerKeeper {
 public:
  // `onRestarted` runs on the keeper's thread once a restarted process has
  // said it is ready (or the wait for it gave up): what the player had the
  // process do at start is for it to ask again.
  WebServerKeeper(const HostOptions& options, std::function<void()> onRestarted);
  ~WebServerKeeper();

  // The first start and its link; false (logged) when either fails. The
  // keeper then restarts it as it would a process that ended.
  bool Start();
  // Whether a process was started (and so may be waited for).
  bool Started() const;
  // The player's stop: no more restarts, then the process is asked to stop
  // and killed after `seconds`.
  void Stop(int seconds);

  // The first pause, and the longest.
  static constexpr std::chrono::seconds kFirstPause{1};
  static constexpr std::chrono::seconds kLongestPause{60};

 private:
  bool StartAndLinkLocked();
  void OnGone();
  void Run();
  std::chrono::seconds NextPauseLocked();

  const HostOptions mOptions;
  const std::function<void()> mOnRestarted;
  mutable std::mutex mLock;
  std::condition_variable mChanged;
  ChildProcess mChild;  // guarded by mLock
  bool mGone = false;   // the process ended (its link closed) and is not yet replaced
  bool mStopping = false;
  std::chrono::seconds mPause{0};  // the last pause of this run of tries
  std::chrono::steady_clock::time_point mStartedAt;
  std::thread mThread;
};

}  // namespace vemto::host

#endif
