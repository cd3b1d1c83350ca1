#include "system/RebootRequest.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Log4Sequence.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsISystemRestart.h"
#include "nsITimer.h"
#include "nsServiceManagerUtils.h"
#include "vemto/Clock.h"
#include "vemto/threads/nsTimerCallback.h"

namespace vemto::devicesettings {

namespace {

constexpr char kTool[] = "bootwatch_nb_reboots";
constexpr uint32_t kRestartDelayMs = 2000;
// How long the request waits for the tool before leaving it to a reaper.
constexpr int64_t kToolWaitMs = 2000;

// One restart at a time for the whole process, whichever object asked.
std::atomic<bool> gRestartPending{false};
// Tools whose reaper thread could not start; only the request that set
// gRestartPending touches them.
std::vector<pid_t> gUnreaped;

class RestartCallback final : public vemto::threads::nsTimerCallback {
 public:
  explicit RestartCallback(nsISystemRestart* aRestart) : mRestart(aRestart) {}
  NS_IMETHOD Notify(nsITimer*) override { return mRestart->Restart(); }
  void Cleanup(nsresult) override { gRestartPending = false; }

 private:
  ~RestartCallback() override = default;
  const nsCOMPtr<nsISystemRestart> mRestart;
};

// The first candidate of PATH that exists, whether or not it may be run;
// empty when PATH is unset or names none. An empty entry stands for "/".
std::string FindTool() {
  const char* path = getenv("PATH");
  if (!path) return {};
  const std::string entries(path);
  size_t start = 0;
  for (;;) {
    const size_t end = entries.find(':', start);
    const std::string entry = entries.substr(start, end == std::string::npos ? end : end - start);
    const std::string candidate = (entry.empty() ? std::string() : entry) + "/" + kTool;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// In the child, before the tool runs: the tool keeps none of the host's
// descriptors (its listeners, the caller's connection), so a tool that
// outlives the host holds no port, and it has a session of its own, so the
// host's terminal and process group signals are not its. Only
// async-signal-safe calls: the parent may have other threads. `aOpenMax`
// bounds the fallback loop for kernels without close_range.
void DetachChild(long aOpenMax) {
  (void)setsid();
  if (close_range(3, ~0U, 0) == 0) return;
  for (long fd = 3; fd < aOpenMax; ++fd) (void)close(int(fd));
}

// Runs the tool at exactly `aPath` with "-d" and waits for it to end (by
// exit or signal) up to kToolWaitMs; a child still running then is reaped
// in the background, so that it never stays a zombie.
void RunTool(const std::string& aPath) {
  char name[] = "bootwatch_nb_reboots";
  char option[] = "-d";
  char* const argv[] = {name, option, nullptr};
  const long openMax = sysconf(_SC_OPEN_MAX);
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    DetachChild(openMax);
    execv(aPath.c_str(), argv);
    _exit(127);
  }
  const int64_t deadline = vemto::clock::MonotonicMilliseconds() + kToolWaitMs;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return;
    if (vemto::clock::MonotonicMilliseconds() >= deadline) break;
    usleep(1000);
  }
  try {
    std::thread([child] {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: the tool is reaped by the next request, or
    // stays a zombie until the restart that it announces.
    gUnreaped.push_back(child);
  }
}

// Children a failed reaper left: reaped if they ended meanwhile.
void ReapLeftChildren() {
  std::erase_if(gUnreaped, [](pid_t child) {
    int status = 0;
    return waitpid(child, &status, WNOHANG) != 0;
  });
}

}  // namespace

nsresult RequestReboot(nsILog4Logger* aLogger) {
  LOG4_DEBUG(aLogger, "Reboot");
  bool idle = false;
  if (!gRestartPending.compare_exchange_strong(idle, true)) return NS_OK;
  nsresult rv = NS_OK;
  const nsCID restartCID = NS_SYSTEMRESTART_CID;
  nsCOMPtr<nsISystemRestart> restart = do_GetService(restartCID, &rv);
  if (NS_FAILED(rv) || !restart) {
    gRestartPending = false;
    if (NS_SUCCEEDED(rv)) rv = NS_ERROR_FAILURE;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  LOG4_DEBUG(aLogger, "maintenance OK");

  ReapLeftChildren();
  const std::string tool = FindTool();
  struct stat info;
  if (!tool.empty() && stat(tool.c_str(), &info) == 0 && (info.st_mode & S_IXUSR)) RunTool(tool);

  RefPtr<RestartCallback> callback = new RestartCallback(restart);
  rv = vemto::threads::NS_InvokeLater(callback, nullptr, nsITimer::TYPE_ONE_SHOT, kRestartDelayMs);
  if (NS_FAILED(rv)) {
    // No restart is coming: the caller is told, and may ask again.
    gRestartPending = false;
    return rv;
  }
  return NS_OK;
}

}  // namespace vemto::devicesettings
