#include "WebServerKeeper.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "vemto/ProcessLink.h"

namespace vemto::host {

namespace {

// How long a restarted process has to say it is ready, and how long one
// whose link is gone has to end before it is killed.
constexpr auto kReadyBound = std::chrono::seconds(10);
constexpr int kEndSeconds = 10;

}  // namespace

WebServerKeeper::WebServerKeeper(const HostOptions& options, std::function<void()> onRestarted)
    : mOptions(options), mOnRestarted(std::move(onRestarted)) {}

WebServerKeeper::~WebServerKeeper() { Stop(0); }

bool WebServerKeeper::Start() {
  std::lock_guard<std::mutex> hold(mLock);
  const bool started = StartAndLinkLocked();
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

bool WebServerKeeper::Started() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mChild.pid > 0;
}

bool WebServerKeeper::StartAndLinkLocked() {
  if (!StartWebServerProcess(mOptions, &mChild)) return false;
  mStartedAt = std::chrono::steady_clock::now();
  if (!vemto::ipc::ConnectToOtherProcess(mChild.fd, vemto::ipc::LinkRole::Player,
                                         [this] { OnGone(); })) {
    std::fprintf(stderr, "vemto-host: no channel to the web-server process\n");
    return false;
  }
  return true;
}

// On the channel's thread: the work is the keeper thread's, which may stop
// the channel.
void WebServerKeeper::OnGone() {
  std::lock_guard<std::mutex> hold(mLock);
  if (mStopping) return;
  mGone = true;
  mChanged.notify_all();
}

std::chrono::seconds WebServerKeeper::NextPauseLocked() {
  // A process that ran longer than the longest pause starts a new run of
  // tries: one crash a day is not a crash loop.
  const bool ranLong = std::chrono::steady_clock::now() - mStartedAt > kLongestPause;
  mPause = ranLong || mPause.count() == 0 ? kFirstPause : std::min(mPause * 2, kLongestPause);
  return mPause;
}

void WebServerKeeper::Run() {
  std::unique_lock<std::mutex> hold(mLock);
  for (;;) {
    mChanged.wait(hold, [this] { return mGone || mStopping; });
    if (mStopping) return;
    // The old link first (its calls fail at once), then the old process,
    // killed when it lingers without its link.
    hold.unlock();
    vemto::ipc::DisconnectFromOtherProcess();
    hold.lock();
    StopWebServerProcess(&mChild, kEndSeconds);
    const std::chrono::seconds pause = NextPauseLocked();
    std::fprintf(stderr, "vemto-host: the web-server process has gone; started again in %lld s\n",
                 static_cast<long long>(pause.count()));
    if (mChanged.wait_for(hold, pause, [this] { return mStopping; })) return;
    mGone = false;
    if (!StartAndLinkLocked()) {
      mGone = true;
      continue;
    }
    hold.unlock();
    if (!vemto::ipc::WaitUntilOtherProcessReady(kReadyBound))
      std::fprintf(stderr,
                   "vemto-host: the restarted web-server process is not ready after 10 s\n");
    if (mOnRestarted) mOnRestarted();
    hold.lock();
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
