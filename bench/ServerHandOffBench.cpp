// Connections per second through the whole road: accept, delivery, worker
// placement, provider call, close. Each iteration is one client that sends
// one byte and waits for its echo.
#include <benchmark/benchmark.h>
#include <prio.h>
#include <prnetdb.h>
#include <stdlib.h>

#include <string>

#include "cert/nsWebserverCert.h"
#include "mozilla/RefPtr.h"
#include "nsICategoryManager.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverInputStream.h"
#include "nsIWebserverOutputStream.h"
#include "nsIWebserverProvider.h"
#include "nsIWebserverProviderData.h"
#include "nsServiceManagerUtils.h"
#include "server/nsWebserver.h"
#include "tarsilo/nsWebserverConfigurator.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFactories.h"
#include "vemto/TemporaryProfile.h"
#include "vemto/TestMainLoop.h"

namespace {

// Echoes until the client ends the connection.
class EchoProvider final : public nsIWebserverProvider {
 public:
  // The reference count is atomic because the provider is called on the server's worker threads
  // and not just on the thread that made it.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD ConnectionReceived(nsIWebserverProviderData* data) override {
    // One loop serves one connection. The client here sends a single byte, so a pass normally
    // reads 1 and writes 1. When the client closes, Read gives 0 bytes and the method returns,
    // which frees the worker. A failed read or write ends it the same way, with NS_OK.
    char buffer[256];
    for (;;) {
      uint32_t n = 0;
      if (NS_FAILED(data->mInputStream->Read(buffer, sizeof buffer, &n)) || n == 0) return NS_OK;
      uint32_t written = 0;
      if (NS_FAILED(data->mOutputStream->Write(buffer, n, &written))) return NS_OK;
    }
  }

 private:
  ~EchoProvider() = default;
};
NS_IMPL_ISUPPORTS(EchoProvider, nsIWebserverProvider)

constexpr nsCID kEchoCID = {
    0x7b0e6f10, 0x2a4c, 0x4f55, {0x8d, 0x31, 0x0b, 0x6e, 0x52, 0x19, 0xa4, 0x77}};
constexpr const char* kEchoContract = "@bench/webserver/echo;1";
constexpr const char* kEntry = "vemto.webserver.providers.benchecho";

// Binding to port 0 lets the system pick an unused port, and PR_GetSockName reads back which one.
// The socket is closed before returning so that the server can bind the same number. The result is
// 0 when either call fails.
uint16_t FreePort() {
  PRFileDesc* fd = PR_OpenTCPSocket(PR_AF_INET6);
  PRNetAddr addr;
  PR_SetNetAddr(PR_IpAddrAny, PR_AF_INET6, 0, &addr);
  uint16_t port = 0;
  if (PR_Bind(fd, &addr) == PR_SUCCESS && PR_GetSockName(fd, &addr) == PR_SUCCESS) {
    port = PR_ntohs(PR_NetAddrInetPort(&addr));
  }
  PR_Close(fd);
  return port;
}

// Connect, send and receive each have their own limit of 5 seconds, and the first that fails skips
// the rest. Closing the socket is also what ends the loop in EchoProvider.
bool EchoOnce(uint16_t port) {
  PRFileDesc* fd = PR_OpenTCPSocket(PR_AF_INET6);
  PRNetAddr addr;
  PR_SetNetAddr(PR_IpAddrLoopback, PR_AF_INET6, port, &addr);
  const PRIntervalTime wait = PR_SecondsToInterval(5);
  char c = 'x';
  bool ok = PR_Connect(fd, &addr, wait) == PR_SUCCESS && PR_Send(fd, &c, 1, 0, wait) == 1 &&
            PR_Recv(fd, &c, 1, 0, wait) == 1;
  PR_Close(fd);
  return ok;
}

// The benchmark library may call this function several times per argument while it settles the
// iteration count, so each call builds its own profile, port and server and takes them down again.
void BM_ConnectionsHandedOff(benchmark::State& state) {
  vemto::test::TemporaryProfile profile;
  if (!profile.Create("server-bench")) {
    state.SkipWithError("no temporary folder");
    return;
  }
  vemto::core::Startup();
  static const nsCID kConfiguratorCID = NS_WEBSERVERCONFIGURATOR_CID;
  static const nsCID kCertCID = NS_WEBSERVERCERT_CID;
  vemto::core::RegisterConstructor(kConfiguratorCID, NS_WEBSERVERCONFIGURATOR_CONTRACTID,
                                   vemto::MakeEachTimeWithInit<nsWebserverConfigurator>);
  vemto::core::RegisterConstructor(kCertCID, NS_WEBSERVERCERT_CONTRACTID,
                                   vemto::MakeEachTimeWithInit<nsWebserverCert>);
  vemto::core::RegisterConstructor(kEchoCID, kEchoContract, vemto::MakeEachTime<EchoProvider>);

  const uint16_t port = FreePort();
  {
    // The services are held only inside this block, so their references are gone before Shutdown
    // at the end.
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
    prefs->SetIntPref("vemto.webserver.max-threads", int32_t(state.range(0)));
    prefs->SetIntPref("vemto.webserver.min-threads", 2);
    // The idle limit follows the thread limit, so the two runs use 4 and 4, then 32 and 32.
    prefs->SetIntPref("vemto.webserver.max-idle-threads", int32_t(state.range(0)));
    // The entry name is both the prefix of these preferences and the name of the category entry
    // below, so the two must stay the same.
    prefs->SetIntPref((std::string(kEntry) + ".port").c_str(), port);
    prefs->SetBoolPref((std::string(kEntry) + ".enabled").c_str(), true);
    nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
    char* previous = nullptr;
    categories->AddCategoryEntry(nsWebserver::kProvidersCategory, kEntry, kEchoContract, false,
                                 true, &previous);
    free(previous);
  }
  {
    RefPtr<nsWebserver> server = new nsWebserver();
    // A complete echo must succeed before timing starts, so start-up time and this first
    // connection stay out of the result.
    if (NS_FAILED(server->Init()) || NS_FAILED(server->SetIsStarted(true)) ||
        !vemto::test::RunMainLoopUntil([&] { return EchoOnce(port); }, 10000)) {
      state.SkipWithError("the server did not open its port");
    } else {
      for (auto _ : state) {
        if (!EchoOnce(port)) {
          state.SkipWithError("a connection was not served");
          break;
        }
      }
      state.SetItemsProcessed(state.iterations());
    }
    // This runs on the failure path too, and comes before the server's reference is dropped and
    // the component model shut down.
    server->SetIsStarted(false);
  }
  vemto::core::Shutdown();
}
// Wall time is used because the client thread mostly sleeps waiting for its echo; its CPU time
// alone would make the rate look far too high.
BENCHMARK(BM_ConnectionsHandedOff)->Arg(4)->Arg(32)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
