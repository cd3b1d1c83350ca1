// vemto-host: loads the component modules, runs their start-up categories,
// runs the main thread's event loop until SIGINT, SIGTERM or SIGHUP, and
// shuts everything down in order.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>

#include "HostOptions.h"
#include "StartupCategories.h"
#include "nsCOMPtr.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostEnvironment.h"
#include "vemto/NSSInit.h"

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
std::thread StartSignalThread(const sigset_t& signals, std::atomic<bool>* stop) {
  return std::thread([signals, stop] {
    int sig = WaitForTerminationSignal(signals);
    std::fprintf(stderr, "vemto-host: signal %d, shutting down\n", sig);
    nsresult rv = NS_DispatchToMainThread(
        NS_NewRunnableFunction("vemto-host stop", [stop] { stop->store(true); }));
    if (NS_FAILED(rv)) std::fprintf(stderr, "vemto-host: cannot reach the main thread\n");
  });
}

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
  if (mkdir(env.profileDir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror(("vemto-host: cannot create the profile " + env.profileDir).c_str());
    return 1;
  }
  vemto::SetHostEnvironment(env);
  if (NS_FAILED(vemto::core::InitNSS(env.profileDir)))
    std::fprintf(stderr, "vemto-host: no NSS database in %s\n", env.profileDir.c_str());

  vemto::core::Startup();
  std::string componentsDir =
      options.componentsDir.empty() ? env.runTreeDir + "/components" : options.componentsDir;
  auto report = vemto::core::LoadModulesFromDirectory(componentsDir);
  for (const auto& line : report.errors) std::fprintf(stderr, "vemto-host: %s\n", line.c_str());
  std::fprintf(stderr, "vemto-host: %zu component module(s) loaded from %s\n", report.loaded.size(),
               componentsDir.c_str());

  vemto::host::RunStartupCategory("app-startup", "app-startup");
  vemto::host::RunStartupCategory("profile-after-change", "profile-after-change");

  std::atomic<bool> stop{false};
  std::thread signalThread = StartSignalThread(signals, &stop);
  nsCOMPtr<nsIThread> mainThread;
  if (NS_SUCCEEDED(NS_GetMainThread(getter_AddRefs(mainThread)))) {
    while (!stop.load()) NS_ProcessNextEvent(mainThread, true);
  }
  signalThread.join();  // without a main thread, this is the wait for the signal

  Notify("quit-application");
  Notify("xpcom-shutdown");
  // Closes NSS too, after every service is gone and before the modules are.
  vemto::core::Shutdown();
  return 0;
}
