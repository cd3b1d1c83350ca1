// Real clients against the worker pool and the connection hand-off.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "ServerTestSupport.h"
#include "idle/IdlePoller.h"
#include "nsIInputStream.h"
#include "nsThreadUtils.h"
#include "server/nsWebserver.h"
#include "vemto/LogCapture.h"

namespace servertest {
namespace {

class ServerPoolTest : public ServerTest {
 protected:
  uint16_t Open(int maxThreads, int maxIdle) {
    SetInt("vemto.webserver.max-threads", maxThreads);
    SetInt("vemto.webserver.max-idle-threads", maxIdle);
    uint16_t port = ReservePort();
    SetProvider(port, true);
    AddEntry(kProviderName);
    EXPECT_EQ(NS_OK, mServer->SetIsStarted(true));
    Advance(2000);
    // Probed with a served connection: a probe that only connects could
    // still be on its way to a worker when the test begins.
    EXPECT_TRUE(WaitUntil([&] {
      Client probe = Connect(port);
      return probe && Ask(probe.get(), "busy") == "ok";
    }));
    // The probe was served too: wait until their workers are back, and
    // forget them.
    EXPECT_TRUE(WaitForWorkersBack());
    std::lock_guard<std::mutex> guard(Log().lock);
    Log().workers.clear();
    Log().transports.clear();
    return port;
  }
};

TEST_F(ServerPoolTest, ProviderReadsEveryFieldOfItsRecord) {
  SetInt("vemto.webserver.socket-timeout", 17);
  uint16_t port = Open(4, 4);
  Client client = Connect(port);
  ASSERT_TRUE(client);
  EXPECT_EQ("entry=vemto.webserver.providers.line secure=0 same=1", Ask(client.get(), "record"));
  // The connection starts with the server's time-out, not without one.
  EXPECT_EQ("17", Ask(client.get(), "timeout"));
}

TEST_F(ServerPoolTest, ConnectionEndsWithTheProvidersResult) {
  uint16_t port = Open(4, 4);
  struct Case {
    const char* command;
    int clientSees;      // 0 orderly end, -1 reset
    nsresult afterward;  // what the transport answers then
  };
  const Case cases[] = {{"quit", 0, NS_OK}, {"fail", -1, NS_ERROR_ABORT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Client client = Connect(port);
    ASSERT_TRUE(client);
    ASSERT_EQ("ok", Ask(client.get(), "busy"));
    int how = 1;
    EXPECT_EQ("", Ask(client.get(), c.command, &how));
    EXPECT_EQ(c.clientSees, how);
    nsCOMPtr<nsISocketTransport> transport;
    {
      std::lock_guard<std::mutex> guard(Log().lock);
      transport = Log().transports.back();
    }
    nsCOMPtr<nsIInputStream> input = do_QueryInterface(transport);
    ASSERT_TRUE(input);
    uint64_t available = 0;
    nsresult rv = input->Available(&available);
    if (NS_FAILED(c.afterward)) {
      EXPECT_EQ(c.afterward, rv);
    } else {
      EXPECT_NE(NS_ERROR_ABORT, rv);
    }
  }
}

TEST_F(ServerPoolTest, ConnectionsRunConcurrentlyAndLoadCountsBusyAndWaiting) {
  uint16_t port = Open(10, 10);
  std::vector<Client> clients = BusyClients(port, 5);
  // Every provider call is blocked in its own connection, all at once.
  ASSERT_EQ("ok", Ask(clients[3].get(), "wait"));
  ASSERT_EQ("ok", Ask(clients[4].get(), "wait"));
  EXPECT_EQ("50", Ask(clients[0].get(), "load"));

  // A lowered maximum shows as more than full: 5 of 3.
  SetInt("vemto.webserver.max-threads", 3);
  EXPECT_EQ("166", Ask(clients[0].get(), "load"));
}

TEST_F(ServerPoolTest, FullPoolKeepsANewConnectionUntilAWorkerComesBack) {
  uint16_t port = Open(2, 2);
  std::vector<Client> clients = BusyClients(port, 2);
  Client waiting = Connect(port);
  ASSERT_TRUE(waiting);
  // Not closed: it waits for a worker while the busy ones go on.
  EXPECT_EQ("ok", Ask(clients[0].get(), "busy"));
  EXPECT_EQ("", Ask(clients[1].get(), "quit"));
  EXPECT_EQ("ok", Ask(waiting.get(), "busy"));
}

TEST_F(ServerPoolTest, ConnectionsWaitingWithoutAWorkerOutnumberTheWorkers) {
  uint16_t port = Open(2, 2);
  std::vector<Client> clients = ClientsAfter(port, 6, "idle");
  ASSERT_FALSE(HasFailure());
  // Each is served again, on whichever worker is free, and waits again.
  for (int round = 0; round < 2; ++round) {
    for (Client& client : clients) {
      EXPECT_EQ("echo", Ask(client.get(), "echo"));
      EXPECT_EQ("ok", Ask(client.get(), "idle"));
    }
  }
  // Silent past its idle time, a connection is closed in order.
  EXPECT_EQ("ok", Ask(clients[0].get(), "idle briefly"));
  EXPECT_EQ(0, WaitForEnd(clients[0].get()));
  EXPECT_EQ("echo", Ask(clients[1].get(), "echo"));
}

TEST_F(ServerPoolTest, RequestsReadyTogetherGetAWorkerEachWhileAnotherIsHeld) {
  uint16_t port = Open(4, 4);
  std::vector<Client> parked = ClientsAfter(port, 3, "idle");
  ASSERT_FALSE(HasFailure());
  // Holds its worker until it speaks again.
  std::vector<Client> held = BusyClients(port, 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each call keeps its worker after the answer (it reads on), so every
    // one of them needs a worker of its own, all at once.
    for (Client& client : parked) ASSERT_TRUE(SendLine(client.get(), "echo"));
    for (Client& client : parked) EXPECT_EQ("echo", ReadAnswer(client.get()));
    for (Client& client : parked) EXPECT_EQ("ok", Ask(client.get(), "idle"));
  }
  EXPECT_EQ("ok", Ask(held[0].get(), "busy"));
}

TEST_F(ServerPoolTest, WaitingWorkerIsTakenOverWhenFull) {
  uint16_t port = Open(1, 1);
  Client waiting = Connect(port);
  ASSERT_EQ("ok", Ask(waiting.get(), "wait"));
  Client next = Connect(port);
  ASSERT_TRUE(next);
  // The kept-alive connection is closed; its worker serves the newcomer.
  EXPECT_EQ(0, WaitForEnd(waiting.get()));
  EXPECT_EQ("ok", Ask(next.get(), "busy"));
  std::vector<nsCOMPtr<nsIThread>> workers = Workers();
  ASSERT_EQ(2u, workers.size());
  EXPECT_EQ(workers[0], workers[1]);
  EXPECT_EQ("100", Ask(next.get(), "load"));
}

// What waits without a worker stays well below the descriptor limit, and
// within what such connections may keep in memory.
TEST_F(ServerPoolTest, TheConnectionBudgetStaysWellBelowTheDescriptorLimit) {
  rlimit limit{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  const size_t budget = nsWebserver::ConnectionBudget();
  EXPECT_GE(budget, 16u);
  EXPECT_LE(budget, 1024u);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= 64) {
    EXPECT_LE(budget, size_t(limit.rlim_cur) / 4);
  }
}

// A kept-alive connection waits on a worker only where too many wait
// without one: each taken over is counted, in one line a minute at most.
TEST_F(ServerPoolTest, ConnectionsClosedForTheBudgetAreToldOfOnceAMinute) {
  vemto::testing::LogCapture log;
  // Made again so that its logger is the capture's.
  mServer = new nsWebserver();
  ASSERT_EQ(NS_OK, mServer->Init());
  uint16_t port = Open(1, 1);
  const std::string line = "closed %llu idle keep-alive connections: " +
                           std::to_string(nsWebserver::ConnectionBudget()) +
                           " connections may wait without a worker";
  const auto told = [&](int closed) {
    std::string text = line;
    text.replace(text.find("%llu"), 4, std::to_string(closed));
    return log.Count("webserver", text);
  };
  // Three taken over within a minute and nothing after: the first is told
  // at once, the two others when the minute ends.
  Client newest = Connect(port);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ("ok", Ask(newest.get(), "wait"));
    Client next = Connect(port);
    ASSERT_TRUE(next);
    EXPECT_EQ(0, WaitForEnd(newest.get()));
    newest = std::move(next);
  }
  EXPECT_TRUE(WaitUntil([&] { return told(1) == 1; }));
  Advance(59999);
  EXPECT_EQ(0u, told(2));
  Advance(1);
  EXPECT_TRUE(WaitUntil([&] { return told(2) == 1; }));
  EXPECT_EQ(1u, told(1));
  EXPECT_EQ("ok", Ask(newest.get(), "busy"));
}

// Request bodies are gathered without a worker up to a budget of bytes at
// once; a body that would pass it is read on a worker from the start, and
// what a gathered body leaves of the budget is free again.
TEST_F(ServerPoolTest, BodiesGatheredWithoutAWorkerStayWithinTheirBudget) {
  uint16_t port = Open(4, 4);
  constexpr size_t kBudget = vemto::webserver::IdlePoller::kBodyBytesBudget;
  Client small = Connect(port);
  ASSERT_EQ("ok", Ask(small.get(), "gather 5"));
  Client rest = Connect(port);
  ASSERT_EQ("ok", Ask(rest.get(), "gather " + std::to_string(kBudget - 5)));
  // Their answers come before they are parked: the budget is spent only
  // once both are.
  ASSERT_TRUE(WaitUntil([&] { return mServer->ParkedConnections() == 2; }));
  // The budget is spent: on a worker at once, before any byte of it came.
  Client over = Connect(port);
  ASSERT_EQ("ok", Ask(over.get(), "gather 1"));
  EXPECT_EQ("resumed 0", ReadAnswer(over.get()));
  // A gathered body reaches its worker whole.
  EXPECT_EQ("resumed 5", Ask(small.get(), "abcd"));
  EXPECT_EQ("abcd", ReadAnswer(small.get()));
  // And leaves its share of the budget to the next.
  Client next = Connect(port);
  ASSERT_EQ("ok", Ask(next.get(), "gather 5"));
  EXPECT_EQ("resumed 5", Ask(next.get(), "wxyz"));
}

TEST_F(ServerPoolTest, IdleWorkersBeyondTheLimitAreRetired) {
  struct Case {
    int idleLimit;
    bool oneRetired;
  };
  for (const Case& c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.idleLimit);
    {
      std::lock_guard<std::mutex> guard(Log().lock);
      Log().workers.clear();
    }
    uint16_t port = Open(4, c.idleLimit);
    {
      std::vector<Client> clients = BusyClients(port, 2);
      for (Client& client : clients) Ask(client.get(), "quit");
    }
    ASSERT_TRUE(WaitForWorkersBack());
    std::vector<nsCOMPtr<nsIThread>> workers = Workers();
    ASSERT_EQ(2u, workers.size());
    if (c.oneRetired) {
      EXPECT_TRUE(WaitUntil([&] { return IsRetired(workers[0]) || IsRetired(workers[1]); }));
      EXPECT_FALSE(IsRetired(workers[0]) && IsRetired(workers[1]));
    } else {
      // Both kept: the next connection reuses one of them.
      Client again = Connect(port);
      ASSERT_EQ("ok", Ask(again.get(), "busy"));
      std::vector<nsCOMPtr<nsIThread>> after = Workers();
      ASSERT_EQ(3u, after.size());
      EXPECT_TRUE(after[2] == workers[0] || after[2] == workers[1]);
    }
    ASSERT_EQ(NS_OK, mServer->SetIsStarted(false));
    RemoveEntry(kProviderName);
  }
}

TEST_F(ServerPoolTest, ThreadStatusRefusesUnknownValues) {
  EXPECT_EQ(NS_ERROR_FAILURE, mServer->SetThreadStatus(3));
  // A thread outside the pool: accepted, nothing changes.
  EXPECT_EQ(NS_OK, mServer->SetThreadStatus(nsIWebserver::THREAD_BUSY));
}

}  // namespace
}  // namespace servertest
