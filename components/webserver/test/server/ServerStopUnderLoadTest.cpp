// Stopping, restarting and reloading the certificate while connections keep
// workers busy: every worker ends, the shared thread pool stays free for
// other work, and the server serves again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "ServerTestSupport.h"
#include "nsIEventTarget.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"

namespace servertest {
namespace {

constexpr int kBusyConnections = 6;

class ServerStopUnderLoadTest : public ServerTest {
 protected:
  // The certificate reload needs the profile's certificate database.
  ServerStopUnderLoadTest() : ServerTest(/* withNSS */ true) {}

  // The workers serving these clients (probes of the port were served too).
  static std::vector<nsCOMPtr<nsIThread>> WorkersOf(const std::vector<Client>& clients) {
    std::vector<nsCOMPtr<nsIThread>> workers;
    for (const Client& client : clients) {
      int index = LoggedConnectionOf(client.get());
      std::lock_guard<std::mutex> guard(Log().lock);
      if (index >= 0) workers.push_back(Log().workers[size_t(index)]);
    }
    return workers;
  }

  // Whether a task posted to the shared thread pool gets to run.
  bool SharedPoolRuns() {
    nsCOMPtr<nsIEventTarget> pool = do_GetService("@vemto/vemtothreadpool;1");
    if (!pool) return false;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    nsCOMPtr<nsIRunnable> task = NS_NewRunnableFunction("task", [ran] { *ran = true; });
    if (NS_FAILED(pool->Dispatch(task, 0))) return false;
    return WaitUntil([&] { return ran->load(); });
  }
};

TEST_F(ServerStopUnderLoadTest, BusyWorkersEndAndTheServerServesAgain) {
  SetInt("vemto.webserver.max-threads", 2 * kBusyConnections);
  SetInt("vemto.webserver.max-idle-threads", 2 * kBusyConnections);
  const uint16_t port = ReservePort();
  SetProvider(port, true);
  AddEntry(kProviderName);
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
  Advance(2000);
  ASSERT_TRUE(WaitUntil([&] { return IsListening(port); }));

  struct Case {
    const char* what;
    std::function<void()> stop;
  };
  const Case kCases[] = {
      {"stopped", [&] { ASSERT_EQ(NS_OK, mServer->SetIsStarted(false)); }},
      {"stopped and started again",
       [&] {
         ASSERT_EQ(NS_OK, mServer->SetIsStarted(false));
         ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
       }},
      {"certificate reloaded", [&] { ASSERT_EQ(NS_OK, mServer->ReloadSSL()); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Client> busy = BusyClients(port, kBusyConnections);
    const std::vector<nsCOMPtr<nsIThread>> workers = WorkersOf(busy);
    ASSERT_EQ(size_t(kBusyConnections), workers.size());

    c.stop();
    for (Client& client : busy) EXPECT_EQ(0, WaitForEnd(client.get()));
    EXPECT_TRUE(SharedPoolRuns());
    EXPECT_TRUE(WaitUntil([&] { return std::all_of(workers.begin(), workers.end(), IsRetired); }));

    bool started = false;
    ASSERT_EQ(NS_OK, mServer->GetIsStarted(&started));
    if (!started) {
      ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
    }
    Advance(2000);
    ASSERT_TRUE(WaitUntil([&] { return IsListening(port); }));
    Client after = Connect(port);
    ASSERT_TRUE(after);
    EXPECT_EQ("ok", Ask(after.get(), "busy"));
  }
}

}  // namespace
}  // namespace servertest
