/*
 * Checks how a listening socket binds, hands accepted connections to a listener and ends, with
 * real clients in the same process. The usual path is one of the Init methods, AsyncListen, a
 * client's Connect and then Close. RecordingListener stores what the callbacks bring, while the
 * test runs the main loop until the record shows what it waits for. Callbacks meant for the test's
 * own thread arrive only while that loop runs, so a test can hold deliveries back by not running
 * it.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <prnetdb.h>
#include <prthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SocketTestSupport.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsLocalFile.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "transport/nsWebserverSocket.h"
#include "vemto/TestMainLoop.h"

using sockettest::ComponentModelTest;
using sockettest::Connect;
using sockettest::Loopback;

namespace {

// Upper bound for a wait, in milliseconds. A wait ends as soon as its condition holds, so only a
// failing test spends the whole time.
constexpr uint32_t kHangGuardMs = 10000;

// Records what a listening socket delivers, and on which thread.
class RecordingListener final : public nsIServerSocketListener {
 public:
  // Callbacks can run on a worker thread while the test holds its own reference, so the count must
  // stand changes from several threads.
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD OnSocketAccepted(nsIServerSocket*, nsISocketTransport* transport) override {
    // One lock covers both additions, so index i means the same connection in mAccepted and
    // mAcceptThreads even while another thread is reading.
    std::lock_guard<std::mutex> guard(mLock);
    mAccepted.push_back(transport);
    mAcceptThreads.push_back(PR_GetCurrentThread());
    return NS_OK;
  }
  NS_IMETHOD OnStopListening(nsIServerSocket*, nsresult status) override {
    std::lock_guard<std::mutex> guard(mLock);
    mStops.push_back(status);
    mStopThread = PR_GetCurrentThread();
    return NS_OK;
  }

  size_t AcceptedCount() {
    std::lock_guard<std::mutex> guard(mLock);
    return mAccepted.size();
  }
  // Index i must already have been recorded, otherwise at() throws, so tests wait for the
  // connection first. The result holds its own reference, taken under the lock.
  nsCOMPtr<nsISocketTransport> Accepted(size_t i) {
    std::lock_guard<std::mutex> guard(mLock);
    return mAccepted.at(i);
  }
  PRThread* AcceptThread(size_t i) {
    std::lock_guard<std::mutex> guard(mLock);
    return mAcceptThreads.at(i);
  }
  // Returns a copy, so the caller can compare it after the lock is released.
  std::vector<nsresult> Stops() {
    std::lock_guard<std::mutex> guard(mLock);
    return mStops;
  }
  PRThread* StopThread() {
    std::lock_guard<std::mutex> guard(mLock);
    return mStopThread;
  }

 private:
  // Private, so that only Release can destroy the object. A listener must therefore be made with
  // new and held in a RefPtr.
  ~RecordingListener() = default;
  // Guards the four fields below, which the callbacks write and the test thread polls.
  std::mutex mLock;
  std::vector<nsCOMPtr<nsISocketTransport>> mAccepted;
  std::vector<PRThread*> mAcceptThreads;
  std::vector<nsresult> mStops;
  PRThread* mStopThread = nullptr;
};

NS_IMPL_ISUPPORTS(RecordingListener, nsIServerSocketListener)

RefPtr<nsWebserverSocket> NewPlainSocket() {
  return new nsWebserverSocket(false, nullptr, false, nullptr);
}

int32_t PortOf(nsWebserverSocket* socket) {
  int32_t port = 0;
  EXPECT_EQ(NS_OK, socket->GetPort(&port));
  return port;
}

// A failed ASSERT returns from this helper alone: the calling test goes on, with the failure
// recorded.
void SetSocketTimeoutPref(int32_t seconds) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  ASSERT_TRUE(prefs);
  ASSERT_EQ(NS_OK, prefs->SetIntPref("vemto.webserver.socket-timeout", seconds));
}

// A fresh directory under the system's temporary folder.
std::string MakeTempDir() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array. The
  // pointer it returns points into this array, hence the copy into a string on return. A failure
  // gives an empty string, which the callers check.
  char pattern[] = "/tmp/wstransportXXXXXX";
  const char* dir = mkdtemp(pattern);
  EXPECT_NE(nullptr, dir);
  return dir ? dir : "";
}

nsCOMPtr<nsIFile> FileAt(const std::string& path) {
  nsCOMPtr<nsIFile> file;
  EXPECT_EQ(NS_OK, NS_NewNativeLocalFile(nsCString(path.c_str()), false, getter_AddRefs(file)));
  return file;
}

struct FamilyCase {
  const char* name;
  PRUint16 family;
};

const FamilyCase kFamilies[] = {{"IPv4", PR_AF_INET}, {"IPv6", PR_AF_INET6}};

// Runs the main loop until the listener saw its first connection, or its
// end (false after the hang guard).
bool WaitForFirstConnection(RecordingListener* listener) {
  // Equality makes this fit for tests with a single client: if two connections were delivered
  // between two looks, the condition would never hold.
  return vemto::test::RunMainLoopUntil([&] { return listener->AcceptedCount() == 1; },
                                       kHangGuardMs);
}
bool WaitForStop(RecordingListener* listener) {
  return vemto::test::RunMainLoopUntil([&] { return !listener->Stops().empty(); }, kHangGuardMs);
}

// Connections of this process accepted on `port`: descriptors whose local
// port it is and that have a peer (the listening socket has none).
size_t AcceptedDescriptorsOf(PRUint16 port) {
  size_t count = 0;
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    // The clients' own ends are in this process as well, but they have `port` as their peer port
    // and so are not counted. Only IPv4 connections count here.
    if (local.ss_family == AF_INET &&
        ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port) == port) {
      ++count;
    }
  }
  return count;
}

}  // namespace

class WebserverSocketTest : public ComponentModelTest {};

TEST_F(WebserverSocketTest, BindsLoopbackAndReportsTheChosenPortInHostOrder) {
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.name);
    RefPtr<nsWebserverSocket> socket = NewPlainSocket();
    if (c.family == PR_AF_INET) {
      // A negative port is taken as 0: the system chooses one.
      ASSERT_EQ(NS_OK, socket->Init(-1, true, -1));
    } else {
      PRNetAddr addr = Loopback(c.family, 0);
      ASSERT_EQ(NS_OK, socket->InitWithAddress(&addr, 10));
    }
    int32_t port = PortOf(socket);
    // A result of 0 would be the requested port echoed back and not the one the system chose.
    ASSERT_GT(port, 0);
    PRNetAddr bound;
    ASSERT_EQ(NS_OK, socket->GetAddress(&bound));
    EXPECT_EQ(c.family, bound.raw.family);
    // GetPort answers in host order, while the address structure keeps network order, hence the
    // swap on one side only.
    EXPECT_EQ(port, PR_ntohs(PR_NetAddrInetPort(&bound)));
    // Bound and listening: the kernel completes a connection even before
    // anyone accepts it.
    EXPECT_TRUE(Connect(c.family, PRUint16(port)));
    EXPECT_EQ(NS_OK, socket->Close());
  }
}

TEST_F(WebserverSocketTest, RefusesBindingsThatCannotWork) {
  // Stays bound through the whole test: its port is the one in use for the first case, and the
  // last part binds it a second time.
  RefPtr<nsWebserverSocket> first = NewPlainSocket();
  ASSERT_EQ(NS_OK, first->Init(0, true, 10));
  int32_t port = PortOf(first);

  struct Case {
    const char* name;
    PRNetAddr address;
    nsresult expected;
  };
  PRNetAddr unassigned;  // TEST-NET-1: never an address of this machine
  ASSERT_EQ(PR_SUCCESS, PR_StringToNetAddr("192.0.2.1", &unassigned));
  // With port 0 the system could choose any free port, so the address alone is what makes this
  // binding fail.
  PR_NetAddrInetPort(&unassigned) = 0;
  const Case cases[] = {
      {"port in use", Loopback(PR_AF_INET, PRUint16(port)), NS_ERROR_SOCKET_ADDRESS_IN_USE},
      {"address not on this machine", unassigned, NS_ERROR_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<nsWebserverSocket> socket = NewPlainSocket();
    EXPECT_EQ(c.expected, socket->InitWithAddress(&c.address, 10));
    // The failed socket holds nothing: listening cannot start.
    RefPtr<RecordingListener> listener = new RecordingListener;
    EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, socket->AsyncListen(listener));
  }

  // A second binding of a bound socket is refused and the first one stays.
  PRNetAddr other = Loopback(PR_AF_INET, 0);
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, first->InitWithAddress(&other, 10));
  EXPECT_EQ(port, PortOf(first));
  EXPECT_TRUE(Connect(PR_AF_INET, PRUint16(port)));
}

// Walks through the states in order: unbound refuses to listen, bound accepts one AsyncListen, and
// listening refuses a second one with a different error.
TEST_F(WebserverSocketTest, ListensOnceAfterBinding) {
  RefPtr<nsWebserverSocket> socket = NewPlainSocket();
  RefPtr<RecordingListener> listener = new RecordingListener;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, socket->AsyncListen(listener));
  ASSERT_EQ(NS_OK, socket->Init(0, true, 10));
  ASSERT_EQ(NS_OK, socket->AsyncListen(listener));
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, socket->AsyncListen(listener));
  EXPECT_EQ(NS_OK, socket->Close());
}

TEST_F(WebserverSocketTest, LocalSocketPathLengthLimit) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  // Pads with 's' to the exact total length. The directory name has 22 characters and the slash
  // makes 23, so a length of 103 adds 80. The length must not be below 23, or the unsigned
  // subtraction would wrap.
  auto pathOfLength = [&](size_t length) {
    std::string path = dir + "/";
    path.append(length - path.size(), 's');
    return path;
  };
  {
    // 103 characters and the terminator fill the 104 bytes of NSPR's path buffer exactly. One
    // character more, in the block below, leaves no room for the terminator.
    std::string path = pathOfLength(103);
    RefPtr<nsWebserverSocket> socket = NewPlainSocket();
    EXPECT_EQ(NS_OK, socket->InitWithFilename(FileAt(path), 0600, 5));
    struct stat info {};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask drops the file type bits, which st_mode carries along with the permissions.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_EQ(NS_OK, socket->Close());
    // rmdir at the end removes only an empty directory, so the socket file has to go first.
    unlink(path.c_str());
  }
  {
    RefPtr<nsWebserverSocket> socket = NewPlainSocket();
    EXPECT_EQ(NS_ERROR_FILE_NAME_TOO_LONG,
              socket->InitWithFilename(FileAt(pathOfLength(104)), 0600, 5));
  }
  rmdir(dir.c_str());
}

// Close must wake the accept thread whatever the socket is bound to, and the
// listener then hears of the end exactly once, with success.
TEST_F(WebserverSocketTest, CloseStopsListeningPromptlyWithSuccess) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* name;
    // Binds the socket in the way the case is about. The local socket's case refers to `dir`,
    // which therefore has to outlive the table.
    std::function<nsresult(nsWebserverSocket*)> bind;
  };
  const Case cases[] = {
      {"IPv4 loopback", [](nsWebserverSocket* s) { return s->Init(0, true, 10); }},
      {"IPv6 loopback",
       [](nsWebserverSocket* s) {
         PRNetAddr addr = Loopback(PR_AF_INET6, 0);
         return s->InitWithAddress(&addr, 10);
       }},
      {"local socket",
       [&](nsWebserverSocket* s) { return s->InitWithFilename(FileAt(dir + "/sock"), 0600, 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<nsWebserverSocket> socket = NewPlainSocket();
    RefPtr<RecordingListener> listener = new RecordingListener;
    // No client ever connects, so the accept thread has no connection to wake it and Close must do
    // that by itself.
    ASSERT_EQ(NS_OK, c.bind(socket));
    ASSERT_EQ(NS_OK, socket->AsyncListen(listener));
    EXPECT_EQ(NS_OK, socket->Close());
    ASSERT_TRUE(WaitForStop(listener));
    // Nothing more arrives: run what is queued and look again.
    NS_ProcessPendingEvents(nullptr);
    // Comparing the whole vector checks the status and the number of calls at once: a second stop
    // would make it longer.
    EXPECT_EQ(std::vector<nsresult>{NS_OK}, listener->Stops());
    EXPECT_EQ(0u, listener->AcceptedCount());
    // No other delivery target was set, so the end must arrive on the thread that called
    // AsyncListen, which is this one.
    EXPECT_EQ(PR_GetCurrentThread(), listener->StopThread());
    EXPECT_EQ(NS_OK, socket->Close());  // a second Close has nothing to do
  }
  unlink((dir + "/sock").c_str());
  rmdir(dir.c_str());
}

TEST_F(WebserverSocketTest, DeliversConnectionsAsTransportsOnTheListeningThread) {
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.name);
    RefPtr<nsWebserverSocket> socket = NewPlainSocket();
    RefPtr<RecordingListener> listener = new RecordingListener;
    PRNetAddr addr = Loopback(c.family, 0);
    ASSERT_EQ(NS_OK, socket->InitWithAddress(&addr, 10));
    ASSERT_EQ(NS_OK, socket->AsyncListen(listener));

    // Succeeds before the listener has heard of the connection, since the kernel completes it. The
    // delivery itself needs the main loop, which runs in the wait below.
    sockettest::UniqueFd client = Connect(c.family, PRUint16(PortOf(socket)));
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitForFirstConnection(listener));
    EXPECT_EQ(PR_GetCurrentThread(), listener->AcceptThread(0));

    nsCOMPtr<nsISocketTransport> transport = listener->Accepted(0);
    int32_t peerPort = 0;
    ASSERT_EQ(NS_OK, transport->GetPort(&peerPort));
    // The transport reports the port of its peer, so it has to match the client's local port and
    // not the port listened on.
    EXPECT_EQ(sockettest::LocalPort(client.get()), peerPort);

    nsCOMPtr<nsIInputStream> input;
    nsCOMPtr<nsIOutputStream> output;
    ASSERT_EQ(NS_OK,
              transport->OpenInputStream(nsITransport::OPEN_BLOCKING, 0, 0, getter_AddRefs(input)));
    ASSERT_EQ(NS_OK, transport->OpenOutputStream(nsITransport::OPEN_BLOCKING, 0, 0,
                                                 getter_AddRefs(output)));
    // Sent before the read below: both ends are served by this one thread, and a blocking read
    // with nothing on its way would never return.
    ASSERT_TRUE(sockettest::SendAll(client.get(), "ping"));
    char buffer[8] = {};
    uint32_t got = 0;
    ASSERT_EQ(NS_OK, input->Read(buffer, 4, &got));
    // The string is built from the count that was read, so a short read shows up as a different
    // text.
    EXPECT_EQ("ping", std::string(buffer, got));
    uint32_t sent = 0;
    ASSERT_EQ(NS_OK, output->Write("pong", 4, &sent));
    EXPECT_EQ(4u, sent);
    EXPECT_EQ("pong", sockettest::ReceiveUpTo(client.get(), 4));

    EXPECT_EQ(NS_OK, socket->Close());
    ASSERT_TRUE(WaitForStop(listener));
  }
}

TEST_F(WebserverSocketTest, ANewDeliveryTargetReceivesLaterConnectionsAndTheEnd) {
  RefPtr<nsWebserverSocket> socket = NewPlainSocket();
  RefPtr<RecordingListener> listener = new RecordingListener;
  ASSERT_EQ(NS_OK, socket->Init(0, true, 10));
  ASSERT_EQ(NS_OK, socket->AsyncListen(listener));

  nsCOMPtr<nsIThread> worker;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(worker)));
  PRThread* workerThread = nullptr;
  ASSERT_EQ(NS_OK, worker->GetPRThread(&workerThread));
  // Replaces the target that AsyncListen left in place. It must happen before the client connects,
  // or the connection could still be sent to the main thread.
  socket->SetDeliveryTarget(worker);

  sockettest::UniqueFd client = Connect(PR_AF_INET, PRUint16(PortOf(socket)));
  ASSERT_TRUE(client);
  // The main loop only serves to poll here, as the callback itself runs on the worker.
  ASSERT_TRUE(WaitForFirstConnection(listener));
  EXPECT_EQ(workerThread, listener->AcceptThread(0));

  EXPECT_EQ(NS_OK, socket->Close());
  ASSERT_TRUE(WaitForStop(listener));
  EXPECT_EQ(workerThread, listener->StopThread());
  // Only after the stop was seen: the worker has to be running to receive that last callback.
  EXPECT_EQ(NS_OK, worker->Shutdown());
}

TEST_F(WebserverSocketTest, AcceptedConnectionsCarryKeepAliveFromTheTimeoutPreference) {
  // Expected options for one value of the preference. For 7 the probes start after 7 s and, as 7 /
  // 6 gives 1, follow each second.
  struct Case {
    int32_t timeoutPref;
    int enabled, idle, interval, count;  // expected; idle.. only when enabled
  };
  const Case cases[] = {
      {30, 1, 30, 5, 3},  // the default: probes after 30 s, every 5 s
      {7, 1, 7, 1, 3},
      {0, 0, 0, 0, 0},  // keep-alive off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeoutPref);
    // Set before the socket is created, so that the new value is in place whenever the socket
    // comes to read it.
    SetSocketTimeoutPref(c.timeoutPref);
    RefPtr<nsWebserverSocket> socket = NewPlainSocket();
    RefPtr<RecordingListener> listener = new RecordingListener;
    ASSERT_EQ(NS_OK, socket->Init(0, true, 10));
    ASSERT_EQ(NS_OK, socket->AsyncListen(listener));
    PRUint16 port = PRUint16(PortOf(socket));
    sockettest::UniqueFd client = Connect(PR_AF_INET, port);
    ASSERT_TRUE(client);
    // The client's connect can return before the server side has accepted, and until then there is
    // no accepted descriptor to find.
    ASSERT_TRUE(WaitForFirstConnection(listener));

    // The accepted end has the listening port as its local port and the client's port as its peer
    // port.
    int accepted = sockettest::FindConnectedSocket(port, sockettest::LocalPort(client.get()));
    ASSERT_GE(accepted, 0);
    auto option = [&](int level, int name) {
      int value = -1;
      socklen_t length = sizeof value;
      EXPECT_EQ(0, getsockopt(accepted, level, name, &value, &length));
      return value;
    };
    // Any non-zero value counts as on, so it is brought to 1 before comparing.
    EXPECT_EQ(c.enabled, option(SOL_SOCKET, SO_KEEPALIVE) != 0 ? 1 : 0);
    // With keep-alive off, the other three options hold whatever the system has as defaults, so
    // they are not compared.
    if (c.enabled) {
      EXPECT_EQ(c.idle, option(IPPROTO_TCP, TCP_KEEPIDLE));
      EXPECT_EQ(c.interval, option(IPPROTO_TCP, TCP_KEEPINTVL));
      EXPECT_EQ(c.count, option(IPPROTO_TCP, TCP_KEEPCNT));
    }
    EXPECT_EQ(NS_OK, socket->Close());
    ASSERT_TRUE(WaitForStop(listener));
  }
}

// A connection that cannot be handed to the delivery target is closed, not
// left open with nobody to serve it.
TEST_F(WebserverSocketTest, AConnectionThatCannotBeDeliveredIsClosed) {
  RefPtr<nsWebserverSocket> socket = NewPlainSocket();
  RefPtr<RecordingListener> listener = new RecordingListener;
  ASSERT_EQ(NS_OK, socket->Init(0, true, 10));
  ASSERT_EQ(NS_OK, socket->AsyncListen(listener));
  nsCOMPtr<nsIThread> gone;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(gone)));
  // The thread object stays valid after Shutdown but no longer takes events, which makes every
  // delivery to it fail.
  ASSERT_EQ(NS_OK, gone->Shutdown());
  socket->SetDeliveryTarget(gone);

  sockettest::UniqueFd client = Connect(PR_AF_INET, PRUint16(PortOf(socket)));
  ASSERT_TRUE(client);
  char byte;
  // Zero is an orderly end of the stream. A connection left open would run into the 10 s time-out
  // and give -1 instead.
  EXPECT_EQ(0, PR_Recv(client.get(), &byte, 1, 0, PR_SecondsToInterval(10)));
  EXPECT_EQ(0u, listener->AcceptedCount());
  EXPECT_EQ(NS_OK, socket->Close());
}

// Running out of descriptors is a passing trouble: the listener keeps
// accepting once descriptors are free again, and a later Close still ends it
// with success.
TEST_F(WebserverSocketTest, KeepsAcceptingAfterRunningOutOfDescriptors) {
  RefPtr<nsWebserverSocket> socket = NewPlainSocket();
  RefPtr<RecordingListener> listener = new RecordingListener;
  ASSERT_EQ(NS_OK, socket->Init(0, true, 10));
  ASSERT_EQ(NS_OK, socket->AsyncListen(listener));
  PRUint16 port = PRUint16(PortOf(socket));

  // Opened before the limit is lowered, as no descriptor could be had afterwards. For the same
  // reason the connection is made by hand below and not with Connect, which opens its own socket.
  sockettest::UniqueFd client(PR_OpenTCPSocket(PR_AF_INET));
  ASSERT_TRUE(client);
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  // If 0 to 11 are open, dup returns 12. It is closed again and 12 becomes the limit, which allows
  // only numbers below 12, all of them taken. Descriptors already open keep working.
  int highest = dup(0);  // the lowest free descriptor, so every one is in use
  ASSERT_GE(highest, 0);
  close(highest);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(highest);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  PRNetAddr addr = Loopback(PR_AF_INET, port);
  // The result is only kept here and checked after the limit is restored: a failing ASSERT would
  // leave the test at once and the process without free descriptors for the tests that follow.
  PRStatus connected = PR_Connect(client.get(), &addr, PR_SecondsToInterval(5));
  // Let the accept thread meet the full table a few times.
  PR_Sleep(PR_MillisecondsToInterval(200));
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  ASSERT_EQ(PR_SUCCESS, connected);
  EXPECT_EQ(0u, listener->AcceptedCount());

  // The client does not connect again: its connection waited in the kernel's backlog, and the
  // accept thread must come back for it.
  ASSERT_TRUE(WaitForFirstConnection(listener));
  EXPECT_EQ(NS_OK, socket->Close());
  ASSERT_TRUE(WaitForStop(listener));
  EXPECT_EQ(std::vector<nsresult>{NS_OK}, listener->Stops());
}

// A delivery target slow to take accepted connections (here the main loop,
// not run at all at first) has at most kAcceptsInFlight of them on their
// way: the rest wait in the kernel's backlog without a descriptor, and every
// one is delivered once the target runs.
TEST_F(WebserverSocketTest, AcceptedConnectionsOnTheirWayAreBounded) {
  constexpr size_t kLimit = nsWebserverSocket::kAcceptsInFlight;
  // Well above the limit, so that a socket accepting without a bound would be seen to exceed it.
  constexpr size_t kClients = 3 * kLimit;
  RefPtr<nsWebserverSocket> socket = NewPlainSocket();
  RefPtr<RecordingListener> listener = new RecordingListener;
  PRNetAddr addr = Loopback(PR_AF_INET, 0);
  // The backlog is as long as the number of clients, so those not yet accepted can wait in the
  // kernel and their connects still succeed.
  ASSERT_EQ(NS_OK, socket->InitWithAddress(&addr, int32_t(kClients)));
  ASSERT_EQ(NS_OK, socket->AsyncListen(listener));
  const PRUint16 port = PRUint16(PortOf(socket));
  std::vector<sockettest::UniqueFd> clients;
  for (size_t i = 0; i < kClients; ++i) {
    clients.push_back(Connect(PR_AF_INET, port));
    ASSERT_TRUE(clients.back());
  }

  // The accept thread takes what it may while nothing is delivered.
  const PRIntervalTime start = PR_IntervalNow();
  // Polls with sleeps and does not run the main loop, because that would deliver connections and
  // make room for more.
  while (AcceptedDescriptorsOf(port) < kLimit &&
         PR_IntervalToMilliseconds(PR_IntervalNow() - start) < kHangGuardMs) {
    PR_Sleep(PR_MillisecondsToInterval(1));
  }
  EXPECT_EQ(kLimit, AcceptedDescriptorsOf(port));

  // Delivery happens on this thread, between the predicate's looks.
  size_t mostOnTheirWay = 0;
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [&] {
        const size_t delivered = listener->AcceptedCount();
        // Delivered connections keep their descriptors, as the listener holds their transports, so
        // the difference is what is still on its way: 8 descriptors with 5 delivered leave 3. It
        // cannot drop below zero, because deliveries happen on this thread and not between the two
        // readings.
        mostOnTheirWay = std::max(mostOnTheirWay, AcceptedDescriptorsOf(port) - delivered);
        return delivered == kClients;
      },
      kHangGuardMs));
  EXPECT_LE(mostOnTheirWay, kLimit);
  EXPECT_EQ(NS_OK, socket->Close());
  ASSERT_TRUE(WaitForStop(listener));
}
