// The player's hold on the web-server process, its one owner: starts it and
// joins the link, and whenever it ends other than by the player's own stop
// (a crash, a kill, an exit of its own), does not say it is ready in time,
// or stops answering, ends it and starts it again, after a pause that grows
// with each try in a row (RestartPause.h), so that the device always comes
// back with its listeners. Each try is logged.
#ifndef VEMTO_HOST_WEBSERVERKEEPER_H
#define VEMTO_HOST_WEBSERVERKEEPER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "HostOptions.h"
#include "WebServerProcess.h"

namespace vemto::host {

class WebServerKeeper {
 public:
  // `onRestarted` runs on the keeper's thread once a process is ready that
  // the player's start did not see ready (a restarted one, or the first one
  // after the player went on without it): what the player had the process
  // do at start is for it to ask again.
  WebServerKeeper(const HostOptions& options, std::function<void()> onRestarted);
  ~WebServerKeeper();

  // Opens the program, makes the first start and its link; false (logged)
  // when either fails. The keeper then restarts it as it would a process
  // that ended.
  bool Start();
  // The player's start: waits up to `bound` for the process to be ready.
  // From then on every process that becomes ready is told (`onRestarted`).
  bool WaitUntilReady(std::chrono::milliseconds bound);
  // The player's stop: no more restarts, then the process is asked to stop
  // and killed after `seconds`.
  void Stop(int seconds);

  // How long a process has to say it is ready before it is ended; how
  // often a ready one is asked whether it still takes messages, and how
  // long it has to answer.
  static constexpr std::chrono::seconds kReadyBound{60};
  static constexpr std::chrono::seconds kLivenessEvery{5};
  static constexpr std::chrono::seconds kLivenessBound{10};
  // How long a send to the process may find it taking nothing before the
  // channel closes: a backstop for every thread of the player that sends
  // (the keeper's question included), well over the liveness bound, by
  // which the keeper has ended a process that answers nothing.
  static constexpr std::chrono::seconds kSendBound{30};

 private:
  // Starts a process and links to it; the lock is let go while it links.
  bool StartAndLinkLocked(std::unique_lock<std::mutex>& hold);
  void OnGone();
  void OnReady();
  void OnLivenessAnswer();
  void Run();
  // With the process up: until it is gone, is ended by the keeper, or the
  // keeper stops.
  void WatchLocked(std::unique_lock<std::mutex>& hold);
  // Waits up to `bound` for `done`, longer while the player's channel
  // thread is busy (the process's message may wait unread there); false
  // when the bound ran out with that thread free.
  template <typename Predicate>
  bool WaitForProcessLocked(std::unique_lock<std::mutex>& hold, std::chrono::milliseconds bound,
                            Predicate done);
  void EndLocked(std::unique_lock<std::mutex>& hold);

  const HostOptions mOptions;
  const std::function<void()> mOnRestarted;
  OwnProgram mProgram;
  mutable std::mutex mLock;
  std::condition_variable mChanged;
  ChildProcess mChild;         // guarded by mLock, as everything below
  bool mGone = false;          // the process ended (its link closed) and is not yet replaced
  bool mHung = false;          // the keeper ended it: killed at once, it answers nothing
  bool mReady = false;         // the process said it is ready
  bool mPlayerWentOn = false;  // the player's start no longer waits for a process
  bool mStopping = false;
  uint64_t mLivenessAnswers = 0;
  std::chrono::seconds mPause{0};  // the last pause of this run of tries
  std::optional<std::chrono::steady_clock::time_point> mUpSince;  // ready since
  std::thread mThread;
};

}  // namespace vemto::host

#endif
