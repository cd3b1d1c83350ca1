#include "WebServerKeeper.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "RestartPause.h"
#include "vemto/ProcessLink.h"

namespace vemto::host {

namespace {

// How long one whose link is gone has to end before it is killed.
constexpr int kEndSeconds = 10;

}  // namespace

WebServerKeeper::WebServerKeeper(const HostOptions& options, std::function<void()> onRestarted)
    : mOptions(options), mOnRestarted(std::move(onRestarted)) {}

WebServerKeeper::~WebServerKeeper() {
  Stop(0);
  if (mProgram.fd >= 0) close(mProgram.fd);
}

bool WebServerKeeper::Start() {
  std::unique_lock<std::mutex> hold(mLock);
  const bool started = OpenOwnProgram(&mProgram) && StartAndLinkLocked(hold);
  if (!started) mGone = true;
  try {
    mThread = std::thread([this] { Run(); });
  } catch (const std::system_error& error) {
    std::fprintf(stderr,
                 "vemto-host: no thread to restart the web-server process (%s): it is not "
                 "restarted\n",
                 error.what());
  }
  return started;
}

bool WebServerKeeper::WaitUntilReady(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(mLock);
  mChanged.wait_for(hold, bound, [this] { return mReady || mStopping; });
  mPlayerWentOn = true;
  return mReady;
}

bool WebServerKeeper::StartAndLinkLocked(std::unique_lock<std::mutex>& hold) {
  mReady = false;
  mUpSince.reset();
  if (mProgram.fd < 0 || !StartWebServerProcess(mOptions, mProgram, kSendBound, &mChild))
    return false;
  // Unlocked: the link's first sends (the preference snapshot) may find the
  // process gone or taking nothing, and its end is told on this thread then.
  const int fd = mChild.fd;
  hold.unlock();
  const bool linked = vemto::ipc::ConnectToOtherProcess(
      fd, vemto::ipc::LinkRole::Player, [this] { OnGone(); }, [this] { OnReady(); });
  hold.lock();
  if (!linked) std::fprintf(stderr, "vemto-host: no channel to the web-server process\n");
  return linked;
}

// On the channel's thread: the work is the keeper thread's, which may stop
// the channel.
void WebServerKeeper::OnGone() {
  std::lock_guard<std::mutex> hold(mLock);
  if (mStopping) return;
  mGone = true;
  mChanged.notify_all();
}

void WebServerKeeper::OnReady() {
  std::lock_guard<std::mutex> hold(mLock);
  mReady = true;
  mChanged.notify_all();
}

void WebServerKeeper::OnLivenessAnswer() {
  std::lock_guard<std::mutex> hold(mLock);
  ++mLivenessAnswers;
  mChanged.notify_all();
}

template <typename Predicate>
bool WebServerKeeper::WaitForProcessLocked(std::unique_lock<std::mutex>& hold,
                                           std::chrono::milliseconds bound, Predicate done) {
  std::chrono::milliseconds wait = bound;
  while (!mChanged.wait_for(hold, wait, done)) {
    // The process's word may wait unread behind a message this side's
    // channel thread is busy with: late only once it was free all along.
    if (vemto::ipc::ChannelThreadFreeFor(bound)) return false;
    wait = std::chrono::seconds(1);
  }
  return true;
}

void WebServerKeeper::WatchLocked(std::unique_lock<std::mutex>& hold) {
  const pid_t pid = mChild.pid;
  // A process that ends at once is seen at once: its link's end wakes this.
  if (!WaitForProcessLocked(hold, kReadyBound, [this] { return mReady || mGone || mStopping; })) {
    std::fprintf(stderr, "vemto-host: the web-server process %d is not ready after %lld s: ended\n",
                 int(pid), static_cast<long long>(kReadyBound.count()));
    mHung = true;
    mGone = true;
    return;
  }
  if (mGone || mStopping) return;
  mUpSince = std::chrono::steady_clock::now();
  if (mPlayerWentOn && mOnRestarted) {
    hold.unlock();
    mOnRestarted();
    hold.lock();
  }
  while (!mGone && !mStopping) {
    if (mChanged.wait_for(hold, kLivenessEvery, [this] { return mGone || mStopping; })) return;
    const uint64_t answered = mLivenessAnswers;
    hold.unlock();
    // The question waits for the channel no longer than an answer would.
    const vemto::ipc::Question asked =
        vemto::ipc::AskOtherProcessToAnswer([this] { OnLivenessAnswer(); }, kLivenessBound);
    hold.lock();
    // Not asked: the link has gone, which its end tells.
    if (asked == vemto::ipc::Question::Gone) continue;
    // Held behind a send the process took nothing of: no answer within the
    // bound, judged as a late one is, only with this side's channel thread
    // free all along (a send of its own may be what holds the channel,
    // and a send bound ends that).
    const bool late = asked == vemto::ipc::Question::Held
                          ? !mGone && !mStopping && vemto::ipc::ChannelThreadFreeFor(kLivenessBound)
                          : !WaitForProcessLocked(hold, kLivenessBound, [&] {
                              return mLivenessAnswers != answered || mGone || mStopping;
                            });
    if (late) {
      std::fprintf(stderr,
                   "vemto-host: the web-server process %d has not answered in %lld s: ended\n",
                   int(pid), static_cast<long long>(kLivenessBound.count()));
      mHung = true;
      mGone = true;
    }
  }
}

// The old link first (its calls fail at once), then the old process:
// killed at once when it answers nothing, else when it lingers without its
// link.
void WebServerKeeper::EndLocked(std::unique_lock<std::mutex>& hold) {
  hold.unlock();
  vemto::ipc::DisconnectFromOtherProcess();
  hold.lock();
  StopWebServerProcess(&mChild, mHung ? 0 : kEndSeconds);
  mHung = false;
  mReady = false;
}

void WebServerKeeper::Run() {
  std::unique_lock<std::mutex> hold(mLock);
  for (;;) {
    const bool tried = mChild.pid > 0;  // a process was started this try
    if (tried) WatchLocked(hold);
    if (mStopping) return;
    EndLocked(hold);
    std::optional<std::chrono::steady_clock::duration> upFor;
    if (mUpSince) upFor = std::chrono::steady_clock::now() - *mUpSince;
    mPause = NextRestartPause(mPause, upFor);
    std::fprintf(stderr, "vemto-host: the web-server process %s; started again in %lld s\n",
                 tried ? "has gone" : "did not start", static_cast<long long>(mPause.count()));
    if (mChanged.wait_for(hold, mPause, [this] { return mStopping; })) return;
    mGone = false;
    if (!StartAndLinkLocked(hold)) mGone = true;
  }
}

void WebServerKeeper::Stop(int seconds) {
  {
    std::lock_guard<std::mutex> hold(mLock);
    mStopping = true;
    mChanged.notify_all();
  }
  if (mThread.joinable()) mThread.join();
  std::lock_guard<std::mutex> hold(mLock);
  StopWebServerProcess(&mChild, seconds);
}

}  // namespace vemto::host
