// vemto-host: loads the component modules, runs their start-up categories,
// runs the main thread's event loop until SIGINT, SIGTERM or SIGHUP, and
// shuts everything down in order. With --with-web-server-process it also
// starts the web-server process, starts it again whenever it ends unasked,
// and stops it first when it stops.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "HostOptions.h"
#include "StartupCategories.h"
#include "WebServerKeeper.h"
#include "nsCOMPtr.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostEnvironment.h"
#include "vemto/MultiProcessProxy.h"
#include "vemto/NSSInit.h"
#include "vemto/ProcessLink.h"
#include "vemto/StartFailure.h"

namespace {

// The folder above bin/, where components/, defaults/ and res/ live.
std::string RunTreeDir(const char* argv0) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe = n > 0 ? std::string(path, size_t(n)) : std::string(argv0);
  auto slash = exe.rfind('/');
  std::string binDir = slash == std::string::npos ? "." : exe.substr(0, slash);
  return binDir + "/..";
}

// Ends the main loop (from any thread) once the events before it have run.
void StopMainLoop(std::atomic<bool>* stop) {
  nsresult rv = NS_DispatchToMainThread(
      NS_NewRunnableFunction("vemto-host stop", [stop] { stop->store(true); }));
  if (NS_FAILED(rv)) std::fprintf(stderr, "vemto-host: cannot reach the main thread\n");
}

void Notify(const char* topic) {
  nsCOMPtr<nsIObserverService> obs = do_GetService("@mozilla.org/observer-service;1");
  if (obs) obs->NotifyObservers(nullptr, topic, nullptr);
}

// Blocks until a termination signal arrives. The signals are blocked in
// every thread (set before any thread starts) and taken here synchronously.
int WaitForTerminationSignal(const sigset_t& signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  return received;
}

// Waits for a termination signal on its own thread and asks the main loop to
// stop, so that shutdown runs on the main thread like everything else.
std::thread StartSignalThread(const sigset_t& signals, std::atomic<bool>* stop,
                              std::atomic<bool>* signalled) {
  return std::thread([signals, stop, signalled] {
    int sig = WaitForTerminationSignal(signals);
    if (stop->load()) return;  // woken by the main thread, which stops already
    signalled->store(true);
    std::fprintf(stderr, "vemto-host: signal %d, shutting down\n", sig);
    StopMainLoop(stop);
  });
}

// The profile's certificate database, or one of this run's own when it
// cannot be opened: the TLS listener needs NSS, and its files are left for
// the administrator to look at or replace.
void OpenCertificateDatabase(const std::string& profileDir) {
  std::string why;
  if (NS_SUCCEEDED(vemto::core::InitNSS(profileDir, &why))) return;
  std::fprintf(stderr,
               "vemto-host: the certificate database in %s cannot be opened (%s); its files are "
               "left as they are and this run keeps its certificates in memory\n",
               profileDir.c_str(), why.c_str());
  std::string where;
  if (NS_FAILED(vemto::core::InitNSSForSession(&where, &why)))
    std::fprintf(stderr, "vemto-host: no certificate database for this run either (%s)\n",
                 why.c_str());
  else
    std::fprintf(stderr, "vemto-host: this run's certificate database is in %s\n", where.c_str());
}

// A thread that cannot start now (the process's or the user's thread limit
// reached for a moment) is tried again with growing pauses, for about half
// a minute. A host that no signal could stop would have to be killed,
// without its orderly shutdown: after that it stops now, in order, and
// says why (the player starts a web-server process again).
std::thread StartSignalThreadRetried(const sigset_t& signals, std::atomic<bool>* stop,
                                     std::atomic<bool>* signalled) {
  auto pause = std::chrono::milliseconds(10);
  constexpr auto kLongestPause = std::chrono::milliseconds(2000);
  constexpr int kTries = 24;
  for (int attempt = 1;; ++attempt) {
    try {
      return StartSignalThread(signals, stop, signalled);
    } catch (const std::system_error& error) {
      if (attempt == kTries) {
        std::fprintf(stderr, "vemto-host: no thread to wait for signals (%s); shutting down\n",
                     error.what());
        return std::thread();
      }
      std::fprintf(stderr, "vemto-host: no thread to wait for signals (%s); trying again\n",
                   error.what());
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

// How long each process waits for the other at start and at stop.
constexpr auto kReadyBound = std::chrono::seconds(10);
constexpr int kChildStopSeconds = 10;

}  // namespace

int main(int argc, char** argv) {
  // Libraries that print text (log4cxx's own diagnostics) follow the
  // environment's character set instead of plain ASCII.
  std::setlocale(LC_CTYPE, "");
  vemto::host::HostOptions options;
  std::string error;
  if (!vemto::host::ParseHostOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "vemto-host: %s\n%s", error.c_str(), vemto::host::kHostUsage);
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A closed terminal or session ends the host like a stop request, with
  // the same orderly shutdown (and the preferences saved).
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  vemto::HostEnvironment env;
  env.runTreeDir = RunTreeDir(argv[0]);
  env.profileDir = options.profileDir.empty() ? env.runTreeDir + "/profile" : options.profileDir;
  env.deviceRoot = options.deviceRoot;
  env.processType = options.processType;
  env.userPrefsFromPlayer = options.ipcFd >= 0;
  env.hasWebServerProcess = options.withWebServerProcess;
  if (mkdir(env.profileDir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror(("vemto-host: cannot create the profile " + env.profileDir).c_str());
    return 1;
  }
  vemto::SetHostEnvironment(env);
  OpenCertificateDatabase(env.profileDir);

  vemto::core::Startup();
  std::atomic<bool> stop{false};
  std::atomic<bool> signalled{false};
  // Until a restarted web-server process is ready, proxy calls fail and
  // topics stay in this process.
  vemto::host::WebServerKeeper keeper(options, [] {
    nsresult rv = NS_DispatchToMainThread(NS_NewRunnableFunction(
        "vemto-host restarted", [] { Notify(vemto::kWebServerProcessRestartedTopic); }));
    if (NS_FAILED(rv)) std::fprintf(stderr, "vemto-host: cannot reach the main thread\n");
  });
  if (options.withWebServerProcess) {
    // Started before the modules load, so both processes load at once.
    (void)keeper.Start();
  } else if (options.ipcFd >= 0) {
    // The web-server process: preferences come from the player, and it
    // ends when the player does.
    bool linked =
        vemto::ipc::ConnectToOtherProcess(options.ipcFd, vemto::ipc::LinkRole::WebServer, [&stop] {
          std::fprintf(stderr, "vemto-host: the player has gone, shutting down\n");
          StopMainLoop(&stop);
        });
    if (!linked || !vemto::ipc::WaitUntilOtherProcessReady(kReadyBound)) {
      std::fprintf(stderr, "vemto-host: no preferences from the player\n");
      vemto::ipc::DisconnectFromOtherProcess();
      vemto::core::Shutdown();
      return 1;
    }
  }
  std::string componentsDir =
      options.componentsDir.empty() ? env.runTreeDir + "/components" : options.componentsDir;
  auto report = vemto::core::LoadModulesFromDirectory(componentsDir);
  for (const auto& line : report.errors) std::fprintf(stderr, "vemto-host: %s\n", line.c_str());
  std::fprintf(stderr, "vemto-host: %zu component module(s) loaded from %s\n", report.loaded.size(),
               componentsDir.c_str());

  vemto::host::RunStartupCategory("app-startup", "app-startup");
  // The player's own start-up proxies may call the web-server process: it
  // must have started first. One that is not ready yet stays the only one:
  // its services answer once it (or the one the keeper starts in its
  // place) is, and the player's services are told then.
  if (options.withWebServerProcess && !keeper.WaitUntilReady(kReadyBound))
    std::fprintf(stderr,
                 "vemto-host: the web-server process is not ready after 10 s; going on, its "
                 "services answer once it is\n");
  vemto::host::RunStartupCategory("profile-after-change", "profile-after-change");
  // Not told: the player is gone, and the link's end stops this process.
  if (options.ipcFd >= 0 && !vemto::ipc::SendReady())
    std::fprintf(stderr, "vemto-host: the player was not told that this process is ready\n");

  // A start that cannot serve ends here, in order, rather than run on
  // with nothing to serve.
  const std::string startFailure = vemto::StartFailure();
  if (!startFailure.empty()) {
    std::fprintf(stderr, "vemto-host: %s\n", startFailure.c_str());
    stop.store(true);
  }
  std::thread signalThread = StartSignalThreadRetried(signals, &stop, &signalled);
  const bool noSignalThread = !signalThread.joinable();
  if (noSignalThread) stop.store(true);
  nsCOMPtr<nsIThread> mainThread;
  if (NS_SUCCEEDED(NS_GetMainThread(getter_AddRefs(mainThread)))) {
    while (!stop.load()) NS_ProcessNextEvent(mainThread, true);
  }
  // A stop that did not come from a signal (the player gone) wakes the
  // signal thread.
  if (signalThread.joinable()) {
    if (stop.load() && !signalled.load()) pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();  // without a main thread, this is the wait for the signal
  }

  // The web-server process stops first; its preference writes are served
  // meanwhile on the channel's thread.
  keeper.Stop(kChildStopSeconds);

  Notify("quit-application");
  Notify("xpcom-shutdown");
  // The web-server process's own shutdown may still write preferences.
  vemto::ipc::DisconnectFromOtherProcess();
  // Closes NSS too, after every service is gone and before the modules are.
  vemto::core::Shutdown();
  return noSignalThread || !startFailure.empty() ? 1 : 0;
}
