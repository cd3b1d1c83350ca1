// Start, stop and the provider registry: listeners open after their delay,
// follow their preferences and category entries, and end with the server.
#include <gtest/gtest.h>

#include <prnetdb.h>

#include <atomic>

#include "ServerTestSupport.h"
#include "nsIClassInfo.h"
#include "nsIObserver.h"
#include "nsIServerSocket.h"
#include "nsThreadUtils.h"
#include "server/nsWebserverCategoryHelper.h"
#include "server/nsWebserverThreadData.h"
#include "vemto/ClassInfo.h"
#include "vemto/ClassInfoTesting.h"

namespace servertest {
namespace {

const std::string kEntry = kProviderName;

// Stands for a listening socket whose accept thread ended: the server asks
// the one that reports its stop only for its port.
class StoppedListener final : public nsIServerSocket {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit StoppedListener(int32_t port) : mPort(port) {}

  NS_IMETHOD Init(int32_t, bool, int32_t) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD InitSpecialConnection(int32_t, uint32_t, int32_t) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD InitWithAddress(const PRNetAddr*, int32_t) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD InitWithFilename(nsIFile*, uint32_t, int32_t) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD AsyncListen(nsIServerSocketListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPort(int32_t* port) override {
    *port = mPort;
    return NS_OK;
  }
  NS_IMETHOD GetAddress(PRNetAddr*) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~StoppedListener() = default;
  const int32_t mPort;
};
NS_IMPL_ISUPPORTS(StoppedListener, nsIServerSocket)

class ServerStartTest : public ServerTest {
 protected:
  explicit ServerStartTest(bool withNSS = false) : ServerTest(withNSS) {}

  // Starts with the provider enabled on a free port and waits for it.
  uint16_t StartOpen() {
    uint16_t port = ReservePort();
    SetProvider(port, true);
    AddEntry(kEntry);
    EXPECT_EQ(NS_OK, mServer->SetIsStarted(true));
    Advance(2000);
    EXPECT_TRUE(WaitUntil([&] { return IsListening(port); }));
    return port;
  }
};

TEST_F(ServerStartTest, PortOpensTwoSecondsAfterTheTrueNotification) {
  uint16_t port = ReservePort();
  SetProbePort(port);
  SetProvider(port, true);
  AddEntry(kEntry);

  ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
  bool started = false;
  ASSERT_EQ(NS_OK, mServer->GetIsStarted(&started));
  EXPECT_TRUE(started);
  {
    std::lock_guard<std::mutex> guard(Log().lock);
    ASSERT_EQ(std::vector<std::string>{"true"}, Log().startTopics);
    EXPECT_FALSE(Log().portOpenAtStart[0]);
  }
  Advance(1999);
  EXPECT_FALSE(IsListening(port));
  Advance(1);
  EXPECT_TRUE(WaitUntil([&] { return IsListening(port); }));

  // Starting again is no change and tells nobody.
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(false));
  EXPECT_FALSE(IsListening(port));
  std::lock_guard<std::mutex> guard(Log().lock);
  EXPECT_EQ((std::vector<std::string>{"true", "false"}), Log().startTopics);
}

TEST_F(ServerStartTest, PreferenceChangesReopenOrCloseTheListener) {
  uint16_t port = StartOpen();

  // A burst of changes is merged into one restart, two seconds after the first.
  uint16_t second = ReservePort(), third = ReservePort();
  SetInt(kEntry + ".port", second);
  Advance(500);
  SetInt(kEntry + ".port", third);
  Advance(500);
  SetBool(kEntry + ".local-only", true);
  Advance(999);
  EXPECT_TRUE(IsListening(port));
  Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return IsListening(third); }));
  EXPECT_FALSE(IsListening(port));
  EXPECT_FALSE(IsListening(second));
  // A connection made now survives the time a second restart would have come.
  Client client = Connect(third);
  ASSERT_TRUE(client);
  ASSERT_EQ("ok", Ask(client.get(), "busy"));
  Advance(3000);
  EXPECT_EQ("ok", Ask(client.get(), "busy"));

  // Out of range: ignored. Other keys: ignored.
  SetInt(kEntry + ".port", 70000);
  SetInt(kEntry + ".keepalive.timeout", 5);
  Advance(2000);
  EXPECT_EQ("ok", Ask(client.get(), "busy"));

  // Disabled: closed, together with its connections, and stays closed.
  SetBool(kEntry + ".enabled", false);
  Advance(2000);
  EXPECT_EQ(0, WaitForEnd(client.get()));
  EXPECT_FALSE(IsListening(third));
  Advance(20000);
  EXPECT_FALSE(IsListening(third));
}

// A listener that stopped for a failure is reopened two seconds later, which
// ends the connections it accepted; one closed on purpose is not.
TEST_F(ServerStartTest, AListenerThatFailedIsRestartedTwoSecondsLater) {
  uint16_t port = StartOpen();
  Client client = Connect(port);
  ASSERT_EQ("ok", Ask(client.get(), "busy"));
  RefPtr<StoppedListener> listener = new StoppedListener(port);

  ASSERT_EQ(NS_OK, mServer->OnStopListening(listener.get(), NS_OK));
  Advance(2000);
  EXPECT_EQ("ok", Ask(client.get(), "busy")) << "a clean stop restarts nothing";

  ASSERT_EQ(NS_OK, mServer->OnStopListening(listener.get(), NS_ERROR_UNEXPECTED));
  Advance(1999);
  EXPECT_EQ("ok", Ask(client.get(), "busy"));
  Advance(1);
  EXPECT_EQ(0, WaitForEnd(client.get()));
  ASSERT_TRUE(WaitUntil([&] { return IsListening(port); }));
  Client after = Connect(port);
  ASSERT_TRUE(after);
  EXPECT_EQ("ok", Ask(after.get(), "busy"));
}

TEST_F(ServerStartTest, TakenPortIsRetriedEveryTenSeconds) {
  uint16_t port = ReservePort();
  Client squatter(PR_OpenTCPSocket(PR_AF_INET6));
  // It binds beside the test's own hold on the port, as the server would.
  PRSocketOptionData reuse;
  reuse.option = PR_SockOpt_Reuseaddr;
  reuse.value.reuse_addr = PR_TRUE;
  ASSERT_EQ(PR_SUCCESS, PR_SetSocketOption(squatter.get(), &reuse));
  PRNetAddr addr;
  PR_SetNetAddr(PR_IpAddrAny, PR_AF_INET6, port, &addr);
  ASSERT_EQ(PR_SUCCESS, PR_Bind(squatter.get(), &addr));
  ASSERT_EQ(PR_SUCCESS, PR_Listen(squatter.get(), 1));
  SetProvider(port, true);
  AddEntry(kEntry);
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
  Advance(2000);  // the first attempt fails
  squatter.reset();
  Advance(9999);
  EXPECT_FALSE(IsListening(port));
  Advance(1);
  EXPECT_TRUE(WaitUntil([&] { return IsListening(port); }));
}

TEST_F(ServerStartTest, EntriesAddedAndRemovedAtRunTimeTakeEffect) {
  uint16_t port = ReservePort();
  SetProvider(port, true);
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
  Advance(2000);
  EXPECT_FALSE(IsListening(port));

  AddEntry(kEntry);
  Advance(2000);
  ASSERT_TRUE(WaitUntil([&] { return IsListening(port); }));
  Client client = Connect(port);
  ASSERT_EQ("ok", Ask(client.get(), "busy"));

  RemoveEntry(kEntry);
  EXPECT_FALSE(IsListening(port));
  EXPECT_EQ(0, WaitForEnd(client.get()));

  // Added again: a new helper, opened after its own delay.
  AddEntry(kEntry);
  Advance(2000);
  EXPECT_TRUE(WaitUntil([&] { return IsListening(port); }));
}

TEST_F(ServerStartTest, ShutdownClosesListenersAndEndsEveryWorker) {
  uint16_t port = StartOpen();
  Client client = Connect(port);
  ASSERT_EQ("ok", Ask(client.get(), "busy"));
  nsCOMPtr<nsIThread> worker;
  {
    std::lock_guard<std::mutex> guard(Log().lock);
    ASSERT_FALSE(Log().workers.empty());
    worker = Log().workers.back();
  }

  ASSERT_EQ(NS_OK, mServer->Observe(nullptr, "xpcom-shutdown", nullptr));
  EXPECT_FALSE(IsListening(port));
  EXPECT_EQ(0, WaitForEnd(client.get()));
  // Joined: the thread takes no more events.
  EXPECT_TRUE(WaitUntil([&] {
    nsCOMPtr<nsIRunnable> probe = NS_NewRunnableFunction("probe", [] {});
    return NS_FAILED(worker->Dispatch(probe, 0));
  }));

  // Without its thread limits the server cannot start again, and says so.
  uint16_t load = 7;
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mServer->GetLoadPercent(&load));
  EXPECT_EQ(7, load);
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(false));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mServer->SetIsStarted(true));
  bool started = true;
  ASSERT_EQ(NS_OK, mServer->GetIsStarted(&started));
  EXPECT_FALSE(started);
}

TEST_F(ServerStartTest, FailedStartReportsStoppedAndTellsNobody) {
  // Outside 1 to 65535: the configurator refuses it.
  SetInt("vemto.webserver.max-threads", 0);
  EXPECT_NE(NS_OK, mServer->SetIsStarted(true));
  bool started = true;
  ASSERT_EQ(NS_OK, mServer->GetIsStarted(&started));
  EXPECT_FALSE(started);
  {
    std::lock_guard<std::mutex> guard(Log().lock);
    EXPECT_TRUE(Log().startTopics.empty());
  }
  // Once the limit is back a new request starts it.
  SetInt("vemto.webserver.max-threads", 4);
  EXPECT_EQ(NS_OK, mServer->SetIsStarted(true));
}

// Stands for a process at its thread limit while it lives.
struct NoWorkerCanBeMade {
  NoWorkerCanBeMade() {
    vemto::webserver::SetWorkerMaker([](nsIThread**) { return NS_ERROR_OUT_OF_MEMORY; });
  }
  ~NoWorkerCanBeMade() { vemto::webserver::SetWorkerMaker(nullptr); }
};

// Idle workers that cannot be made are no reason to leave a listener
// closed: every provider opens, and workers are made as connections come
// once threads can be made again.
TEST_F(ServerStartTest, AStartThatCanMakeNoWorkerStillOpensEveryListener) {
  const std::string second = kEntry + "2";
  const uint16_t port = ReservePort(), otherPort = ReservePort();
  SetProvider(port, true);
  SetInt(second + ".port", otherPort);
  SetBool(second + ".enabled", true);
  AddEntry(kEntry);
  AddEntry(second);
  {
    NoWorkerCanBeMade shortage;
    ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
    Advance(2000);
    EXPECT_TRUE(WaitUntil([&] { return IsListening(port) && IsListening(otherPort); }));
  }
  for (uint16_t open : {port, otherPort}) {
    Client client = Connect(open);
    ASSERT_TRUE(client);
    EXPECT_EQ("ok", Ask(client.get(), "busy"));
  }
}

// A minimum far above what a start makes is reached as connections come:
// the start makes a few workers, and the listener opens.
TEST_F(ServerStartTest, AStartMakesAFewIdleWorkersWhateverTheMinimum) {
  SetInt("vemto.webserver.max-threads", 65535);
  SetInt("vemto.webserver.min-threads", 65535);
  static std::atomic<int> made{0};
  made = 0;
  vemto::webserver::SetWorkerMaker([](nsIThread** thread) {
    ++made;
    return NS_NewNamedThread("webserver", thread, nullptr, nsWebserver::kWorkerStackSize);
  });
  const uint16_t port = StartOpen();
  vemto::webserver::SetWorkerMaker(nullptr);
  EXPECT_EQ(int(nsWebserver::kStartWorkers), made.load());
  Client client = Connect(port);
  EXPECT_EQ("ok", Ask(client.get(), "busy"));
}

// The reload after a certificate change starts the server again; a start
// that fails there is tried again every ten seconds, as a listener that
// could not open is, until one succeeds or the server is stopped.
// The reload loads the server certificate: the profile has a database.
class ServerReloadTest : public ServerStartTest {
 protected:
  ServerReloadTest() : ServerStartTest(true) {}
};

TEST_F(ServerReloadTest, AReloadWhoseStartFailsIsTriedAgainEveryTenSeconds) {
  const uint16_t port = StartOpen();
  // Outside 1 to 65535: no start can use it.
  SetInt("vemto.webserver.max-threads", 0);
  ASSERT_EQ(NS_OK, mServer->ReloadSSL());
  EXPECT_TRUE(WaitUntil([&] { return !IsListening(port); }));
  Advance(nsWebserverCategoryHelper::kRetryDelayMs);  // tried, and failed again
  Advance(2000);
  EXPECT_FALSE(IsListening(port));
  SetInt("vemto.webserver.max-threads", 4);
  Advance(nsWebserverCategoryHelper::kRetryDelayMs - 2001);
  EXPECT_FALSE(IsListening(port)) << "before the next attempt";
  Advance(1);  // the attempt: the listener opens after its delay
  Advance(2000);
  ASSERT_TRUE(WaitUntil([&] { return IsListening(port); }));
  Client client = Connect(port);
  EXPECT_EQ("ok", Ask(client.get(), "busy"));

  // Stopped meanwhile: the attempt starts nothing.
  SetInt("vemto.webserver.max-threads", 0);
  ASSERT_EQ(NS_OK, mServer->ReloadSSL());
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(false));
  SetInt("vemto.webserver.max-threads", 4);
  Advance(nsWebserverCategoryHelper::kRetryDelayMs);
  Advance(2000);
  EXPECT_FALSE(IsListening(port));
  bool started = true;
  ASSERT_EQ(NS_OK, mServer->GetIsStarted(&started));
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

// Scripts reach the server through its class information: thread-safe, one
// object for the class, both interface IDs, and the script name "Webserver".
TEST_F(ServerTest, DescribesItselfToScripts) {
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(static_cast<nsIWebserver*>(mServer.get()));
  ASSERT_TRUE(info);
  uint32_t flags = 0;
  ASSERT_EQ(NS_OK, info->GetFlags(&flags));
  EXPECT_EQ(nsIClassInfo::THREADSAFE | nsIClassInfo::SINGLETON_CLASSINFO, flags);
  nsCID classID;
  ASSERT_EQ(NS_OK, info->GetClassIDNoAlloc(&classID));
  EXPECT_TRUE(classID.Equals(nsCID(NS_WEBSERVER_CID)));

  uint32_t count = 0;
  nsIID** iids = nullptr;
  ASSERT_EQ(NS_OK, info->GetInterfaces(&count, &iids));
  ASSERT_EQ(2u, count);
  EXPECT_TRUE(iids[0]->Equals(NS_GET_IID(nsIWebserver)));
  EXPECT_TRUE(iids[1]->Equals(nsIID(NS_IWEBSERVER_LEGACY_IID)));
  for (uint32_t i = 0; i < count; ++i) NS_Free(iids[i]);
  NS_Free(iids);

  EXPECT_EQ("Webserver", vemto::test::ScriptClassNameOf(info));

  // The same object for every request.
  nsCOMPtr<nsIClassInfo> again = do_QueryInterface(static_cast<nsIWebserver*>(mServer.get()));
  EXPECT_EQ(info, again);
}

}  // namespace
}  // namespace servertest
