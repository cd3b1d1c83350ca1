/*
 * Gives the server tests a provider driven by text lines, the client side that talks to it, and a
 * fixture with a server running on virtual time. SetUp registers the provider and a start observer
 * as components and then makes the server; a test sets preferences, adds a category entry, starts
 * the server and moves the clock with Advance. A connection reaches LineProvider on a worker,
 * which notes its thread and transport in the shared log and answers one command per line. Workers
 * write that log while the test's thread reads it, so both take its lock.
 */
#include "ServerTestSupport.h"

#include <netinet/in.h>
#include <prnetdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "cert/nsWebserverCert.h"
#include "nsIObserver.h"
#include "nsIWebserverInputStream.h"
#include "nsIWebserverOutputStream.h"
#include "nsIWebserverProvider.h"
#include "nsIWebserverProviderData.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "tarsilo/nsWebserverConfigurator.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TestClassRegistration.h"
#include "vemto/TestMainLoop.h"

namespace servertest {

namespace {

// NSPR measures this in real time, so moving the virtual clock neither uses it up nor shortens it.
const PRIntervalTime kClientWait = PR_SecondsToInterval(5);
// Zero means that no port is probed. Atomic because the observer reads it without taking the log's
// lock.
std::atomic<uint16_t> gProbePort{0};

// Takes one byte at a time so that nothing after the newline leaves the stream: it belongs to the
// next command, or to a later call for the same connection. Sets *ended on end or failure but
// never clears it, so the caller starts it at false.
std::string ReadLine(nsIInputStream* in, bool* ended) {
  std::string line;
  char c = 0;
  uint32_t n = 0;
  while (true) {
    if (NS_FAILED(in->Read(&c, 1, &n)) || n == 0) {
      *ended = true;
      return line;
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Flushes because the client waits for the newline before it goes on; a reply left in a buffer
// would hold it until its read times out.
void WriteLine(nsIOutputStream* out, const std::string& text) {
  std::string line = text + "\n";
  uint32_t written = 0;
  out->Write(line.data(), uint32_t(line.size()), &written);
  out->Flush();
}

// Serves line commands, so that each test can drive a connection from its
// client: report the record, change the worker's status, ask the load, fail,
// wait for the next command without a worker.
class LineProvider final : public nsIWebserverProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD ConnectionReceived(nsIWebserverProviderData* data) override {
    {
      // Both lists grow by one under the same lock, so one index names the worker and the
      // transport of the same call. A connection that comes back from a wait adds another pair,
      // possibly with another worker.
      nsCOMPtr<nsIThread> current;
      NS_GetCurrentThread(getter_AddRefs(current));
      std::lock_guard<std::mutex> guard(Log().lock);
      Log().workers.push_back(current);
      Log().transports.push_back(data->mTransport);
    }
    // Reading and clearing in one step reports a gathered body once; otherwise a later return from
    // an idle wait would be taken for one as well. Available only counts the bytes, so they stay
    // in the stream and the loop below reads them as commands.
    if (std::exchange(data->mBodyBytes, 0)) {
      // Back from gathering a body: how much of it is here.
      uint64_t here = 0;
      data->mInputStream->Available(&here);
      WriteLine(data->mOutputStream, "resumed " + std::to_string(here));
    }
    for (;;) {
      bool ended = false;
      std::string command = ReadLine(data->mInputStream, &ended);
      if (ended) return NS_OK;
      if (command == "fail") return NS_ERROR_ABORT;
      if (command == "quit") return NS_OK;
      if (command == "idle" || command == "idle briefly") {
        // Waits for the next line without a worker (when it may), for 30
        // seconds or, briefly, one.
        WriteLine(data->mOutputStream, data->mCanPark ? "ok" : "no");
        // After "no" the worker keeps the connection and reads its next command.
        if (!data->mCanPark) continue;
        data->mIdleSeconds = command == "idle" ? 30 : 1;
        data->mIdleUntilHead = false;
        return NS_SUCCESS_WEBSERVER_CONNECTION_IDLE;
      }
      if (command.starts_with("gather ")) {
        // Waits without a worker for that many bytes, for ten minutes.
        WriteLine(data->mOutputStream, data->mCanPark ? "ok" : "no");
        if (!data->mCanPark) continue;
        // The number starts after the seven characters of "gather ", so "gather 4096" waits for
        // 4096 bytes.
        data->mBodyBytes = uint32_t(std::stoul(command.substr(7)));
        data->mBodyRate = 1;
        data->mIdleSeconds = 600;
        return NS_SUCCESS_WEBSERVER_CONNECTION_IDLE;
      }
      WriteLine(data->mOutputStream, Answer(data, command));
    }
  }

 private:
  ~LineProvider() = default;

  // Runs on the worker serving the connection, which matters for "busy" and "wait":
  // SetThreadStatus is given a status but no thread or connection. An unknown command comes back
  // unchanged, so "hello" is answered with "hello".
  static std::string Answer(nsIWebserverProviderData* data, const std::string& command) {
    if (command == "busy" || command == "wait") {
      nsresult rv = data->mServer->SetThreadStatus(
          command == "busy" ? nsIWebserver::THREAD_BUSY : nsIWebserver::THREAD_WAITING);
      return NS_SUCCEEDED(rv) ? "ok" : "failed";
    }
    if (command == "load") {
      uint16_t load = 0;
      nsresult rv = data->mServer->GetLoadPercent(&load);
      return NS_SUCCEEDED(rv) ? std::to_string(load) : "failed";
    }
    if (command == "timeout") {
      uint32_t seconds = 0;
      data->mTransport->GetTimeout(nsISocketTransport::TIMEOUT_READ_WRITE, &seconds);
      return std::to_string(seconds);
    }
    if (command == "record") return DescribeRecord(data);
    return command;
  }

  // Every field, read directly and through its getter.
  static std::string DescribeRecord(nsIWebserverProviderData* data) {
    nsCOMPtr<nsIWebserver> server;
    nsCString entry;
    nsCOMPtr<nsISocketTransport> transport;
    nsCOMPtr<nsIInputStream> input;
    nsCOMPtr<nsIOutputStream> output;
    // Starts as true so that a getter that succeeds without writing shows up as a mismatch on a
    // plain connection.
    bool secure = true;
    bool allOk = NS_SUCCEEDED(data->GetServer(getter_AddRefs(server))) &&
                 NS_SUCCEEDED(data->GetCategoryEntry(entry)) &&
                 NS_SUCCEEDED(data->GetTransport(getter_AddRefs(transport))) &&
                 NS_SUCCEEDED(data->GetInputStream(getter_AddRefs(input))) &&
                 NS_SUCCEEDED(data->GetOutputStream(getter_AddRefs(output))) &&
                 NS_SUCCEEDED(data->GetSecure(&secure));
    // Pointers to different interfaces of one object can differ, so the field is brought to
    // nsIWebserver before it is compared with the getter's result.
    nsCOMPtr<nsIWebserver> service = do_QueryInterface(data->mServer);
    nsCOMPtr<nsIInputStream> directInput = data->mInputStream;
    nsCOMPtr<nsIOutputStream> directOutput = data->mOutputStream;
    bool same = allOk && server == service && entry.Equals(data->mEntry) &&
                transport == data->mTransport && input == directInput && output == directOutput &&
                secure == data->mSecure;
    return "entry=" + std::string(data->mEntry.get()) + " secure=" + (data->mSecure ? "1" : "0") +
           " same=" + (same ? "1" : "0");
  }
};
NS_IMPL_ISUPPORTS(LineProvider, nsIWebserverProvider)

// Told of the start and stop, as the services of vemto.webserver.observers
// are; notes whether the provider's port was open at that moment.
class StartObserver final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t* data) override {
    // Probed before the lock is taken: the probe is a real connection, and a worker that receives
    // it needs the same lock to log it.
    bool open = gProbePort != 0 && IsListening(gProbePort);
    std::lock_guard<std::mutex> guard(Log().lock);
    Log().startTopics.push_back(data ? NS_ConvertUTF16toUTF8(data).get() : "");
    Log().portOpenAtStart.push_back(open);
    return NS_OK;
  }

 private:
  ~StartObserver() = default;
};
NS_IMPL_ISUPPORTS(StartObserver, nsIObserver)

constexpr nsCID kProviderCID = {
    0x0c3d2a51, 0x6f1e, 0x4b7a, {0x9e, 0x21, 0x5a, 0x44, 0x18, 0x7c, 0x33, 0x01}};
// Differs from kProviderCID in its first number only; each registered class needs an ID of its
// own.
constexpr nsCID kObserverCID = {
    0x0c3d2a52, 0x6f1e, 0x4b7a, {0x9e, 0x21, 0x5a, 0x44, 0x18, 0x7c, 0x33, 0x01}};
constexpr const char* kObserverContract = "@test/webserver/start-observer;1";

}  // namespace

// Made at first use and kept until the process ends, so entries outlive a test until the next
// SetUp clears them.
ProviderLog& Log() {
  static ProviderLog log;
  return log;
}

void SetProbePort(uint16_t port) { gProbePort = port; }

Client Connect(uint16_t port) { return ConnectTo("::1", port); }

// Null stands for every failure alike: an address that does not parse, no socket, a refused
// connection or a timeout.
Client ConnectTo(const char* address, uint16_t port) {
  PRNetAddr addr;
  if (PR_StringToNetAddr(address, &addr) != PR_SUCCESS) return nullptr;
  Client fd(PR_OpenTCPSocket(addr.raw.family));
  if (!fd) return fd;
  // PR_IpAddrNull keeps the parsed address and fills in only the family and port around it.
  PR_SetNetAddr(PR_IpAddrNull, addr.raw.family, port, &addr);
  if (PR_Connect(fd.get(), &addr, kClientWait) != PR_SUCCESS) fd.reset();
  return fd;
}

// Makes a real connection and drops it at once. The server may accept and log it, so tests find
// their own connections by port instead of counting log entries.
bool IsListening(uint16_t port) { return Connect(port) != nullptr; }

bool SendLine(PRFileDesc* client, const std::string& line) {
  std::string out = line + "\n";
  return PR_Send(client, out.data(), int32_t(out.size()), 0, kClientWait) == int32_t(out.size());
}

// Sets *how to 1 for a whole line, 0 when the server closed the connection and -1 for an error or
// timeout. An empty line also returns "", so only *how tells it from an end; part of a line before
// an end is dropped.
std::string ReadAnswer(PRFileDesc* client, int* how) {
  std::string reply;
  char c = 0;
  for (;;) {
    int32_t n = PR_Recv(client, &c, 1, 0, kClientWait);
    if (n <= 0) {
      if (how) *how = n == 0 ? 0 : -1;
      return "";
    }
    if (c == '\n') break;
    reply.push_back(c);
  }
  if (how) *how = 1;
  return reply;
}

std::string Ask(PRFileDesc* client, const std::string& line, int* how) {
  if (!SendLine(client, line)) {
    if (how) *how = -1;
    return "";
  }
  return ReadAnswer(client, how);
}

// A result of 1 means that data was waiting, and one byte of it is now consumed. A reset and a
// timeout both give -1, so only an orderly close gives 0.
int WaitForEnd(PRFileDesc* client) {
  char c = 0;
  int32_t n = PR_Recv(client, &c, 1, 0, kClientWait);
  return n == 0 ? 0 : (n < 0 ? -1 : 1);
}

namespace {

// A socket bound to [::]:aPort (IPv4 too) with SO_REUSEADDR, not listening;
// -1 when the bind fails.
int HoldPort(int aType, uint16_t aPort) {
  const int fd = socket(AF_INET6, aType | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1, off = 0;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(aPort);
  // The options come before bind because they decide whether the bind may share the port and
  // whether it covers IPv4.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

uint16_t ReservePort() {
  // The holding sockets stay open until the process ends: the server binds
  // beside them (its sockets ask for SO_REUSEADDR too, and neither holder
  // listens), while the kernel hands the port to no one else and a bind of
  // it without SO_REUSEADDR fails. So no other test is told this port
  // between the choice and the server's bind.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Port 0 lets the kernel choose a free one, which getsockname then tells.
    const int tcp = HoldPort(SOCK_STREAM, 0);
    if (tcp < 0) return 0;
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    if (getsockname(tcp, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      close(tcp);
      return 0;
    }
    const uint16_t port = ntohs(bound.sin6_port);
    // The same number for UDP, for providers of both kinds on one port.
    if (HoldPort(SOCK_DGRAM, port) >= 0) return port;
    // The UDP port of that number was taken, so the TCP hold is given back and the kernel chooses
    // again.
    close(tcp);
  }
  return 0;
}

// The client's local port is the peer port of the server's transport: a client on 50123 matches
// the entry whose GetPort gives 50123. The entry exists once the provider was called, so ask after
// a first answer; before that the result is -1.
int LoggedConnectionOf(PRFileDesc* client) {
  PRNetAddr local;
  if (!client || PR_GetSockName(client, &local) != PR_SUCCESS) return -1;
  const int32_t port = PR_ntohs(PR_NetAddrInetPort(&local));
  std::lock_guard<std::mutex> guard(Log().lock);
  // The latest first: an earlier connection may have had the same port.
  for (size_t i = Log().transports.size(); i-- > 0;) {
    int32_t peerPort = 0;
    if (NS_SUCCEEDED(Log().transports[i]->GetPort(&peerPort)) && peerPort == port) return int(i);
  }
  return -1;
}

// A thread that was shut down refuses new events. On one still running the probe is accepted and
// does nothing.
bool IsRetired(nsIThread* thread) {
  nsCOMPtr<nsIRunnable> probe = NS_NewRunnableFunction("probe", [] {});
  return NS_FAILED(thread->Dispatch(probe, 0));
}

// A failed assertion leaves SetUp early, perhaps before the server is made, which is why TearDown
// checks for it.
void ServerTest::SetUp() {
  ProfileFixture::SetUp();
  {
    std::lock_guard<std::mutex> guard(Log().lock);
    Log().workers.clear();
    Log().transports.clear();
    Log().startTopics.clear();
    Log().portOpenAtStart.clear();
  }
  SetProbePort(0);
  static const nsCID kConfiguratorCID = NS_WEBSERVERCONFIGURATOR_CID;
  static const nsCID kCertCID = NS_WEBSERVERCERT_CID;
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsWebserverConfigurator>(
                       kConfiguratorCID, NS_WEBSERVERCONFIGURATOR_CONTRACTID));
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsWebserverCert>(kCertCID,
                                                                      NS_WEBSERVERCERT_CONTRACTID));
  ASSERT_EQ(NS_OK,
            vemto::test::RegisterMadeEachTime<LineProvider>(kProviderCID, kProviderContract));
  ASSERT_EQ(NS_OK,
            vemto::test::RegisterMadeEachTime<StartObserver>(kObserverCID, kObserverContract));
  mCategories = do_GetService("@mozilla.org/categorymanager;1");
  ASSERT_TRUE(mCategories);
  char* previous = nullptr;
  // The flags keep the entry out of persistent storage and let it replace one of the same name.
  // The replaced value belongs to the caller, hence the free, which accepts null.
  ASSERT_EQ(NS_OK, mCategories->AddCategoryEntry("vemto.webserver.observers", kObserverContract, "",
                                                 false, true, &previous));
  free(previous);

  SetInt("vemto.webserver.max-threads", 4);
  SetInt("vemto.webserver.min-threads", 1);
  SetInt("vemto.webserver.max-idle-threads", 4);
  // Set before the server is made, so that delays such as the two seconds before a listener opens
  // pass through Advance.
  vemto::clock::UseVirtualTime(vemto::clock::NowMicroseconds());
  mServer = new nsWebserver();
  ASSERT_EQ(NS_OK, mServer->Init());
}

// The server is stopped and released while the profile and its preferences still stand; the base
// class takes those down last.
void ServerTest::TearDown() {
  if (mServer) {
    mServer->SetIsStarted(false);
    mServer = nullptr;
  }
  mCategories = nullptr;
  ProfileFixture::TearDown();
}

void ServerTest::SetInt(const std::string& name, int value) {
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(name.c_str(), value));
}

void ServerTest::SetBool(const std::string& name, bool value) {
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref(name.c_str(), value));
}

// Sets the preferences of kProviderName only; a test with a second provider sets that one's
// through SetInt and SetBool.
void ServerTest::SetProvider(uint16_t port, bool enabled) {
  SetInt(std::string(kProviderName) + ".port", port);
  SetBool(std::string(kProviderName) + ".enabled", enabled);
}

// The entry's name is also the prefix of the provider's preferences, and its value is the contract
// ID of the provider.
void ServerTest::AddEntry(const std::string& entry, const char* contract) {
  char* previous = nullptr;
  ASSERT_EQ(NS_OK, mCategories->AddCategoryEntry(nsWebserver::kProvidersCategory, entry.c_str(),
                                                 contract, false, true, &previous));
  free(previous);
}

void ServerTest::RemoveEntry(const std::string& entry) {
  ASSERT_EQ(NS_OK, mCategories->DeleteCategoryEntry(nsWebserver::kProvidersCategory, entry.c_str(),
                                                    false));
}

// Runs the events already waiting on the calling thread but does not wait for other threads, so a
// test follows it with WaitUntil for what those do.
void ServerTest::Advance(int64_t ms) {
  vemto::clock::Advance(ms);
  NS_ProcessPendingEvents(nullptr);
}

bool ServerTest::WaitUntil(const std::function<bool()>& predicate) {
  return vemto::test::RunMainLoopUntil(predicate, 10000);
}

std::vector<Client> ServerTest::BusyClients(uint16_t port, int count) {
  return ClientsAfter(port, count, "busy");
}

// Each answer is awaited before the next connection is made, so on return every client that
// answered has been given a worker and stands in the log. A failed connection stays in the list as
// null, which keeps its length at count.
std::vector<Client> ServerTest::ClientsAfter(uint16_t port, int count, const char* command) {
  std::vector<Client> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(Connect(port));
    EXPECT_TRUE(clients.back());
    if (clients.back()) {
      EXPECT_EQ("ok", Ask(clients.back().get(), command));
    }
  }
  return clients;
}

// A client can see its connection end before the worker is counted as free, so the load is asked
// until it is zero. A server that cannot tell its load never satisfies this, and the wait ends
// with false.
bool ServerTest::WaitForWorkersBack() {
  return WaitUntil([&] {
    uint16_t load = 1;
    return NS_SUCCEEDED(mServer->GetLoadPercent(&load)) && load == 0;
  });
}

// Returns a copy, so the caller can go through it without the lock while workers add to the log.
std::vector<nsCOMPtr<nsIThread>> ServerTest::Workers() {
  std::lock_guard<std::mutex> guard(Log().lock);
  return Log().workers;
}

}  // namespace servertest
