/*
 * Puts the test process into a private network namespace and gives the tests the tools to exchange
 * real datagrams with the sockets under test. The outcome of the namespace setup stays in two
 * file-level variables, which HaveNamespace reads so that a test can skip with the reason. Peer is
 * the far end of an exchange, built on plain POSIX calls; RecordingListener is the server's end,
 * storing each delivery before it optionally echoes it. Tests compare results of
 * CountReceiveThreads from before and after to notice a thread left running.
 */
#include "UdpTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <poll.h>
#include <prnetdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "nsIOutputStream.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/SystemManagerTesting.h"

namespace udptest {
namespace {

bool gHaveNamespace = false;
std::string gWhyNot;

// Entered before any test runs, while the process still has one thread.
class NamespaceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gHaveNamespace = vemto::EnterPrivateNetworkNamespace(
        {std::string(kAddressA) + "/24", std::string(kAddressB) + "/24",
         std::string(kLinkLocal) + "/64"},
        &gWhyNot);
  }
};
// Registered during static initialization, ahead of RUN_ALL_TESTS. GoogleTest owns the environment
// and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

}  // namespace

bool HaveNamespace(std::string* why) {
  // The reason is written only on failure, and `why` may be null.
  if (!gHaveNamespace && why) *why = gWhyNot;
  return gHaveNamespace;
}

// Reads each thread's name from /proc and returns -1 if the task directory cannot be opened. A
// thread that exits between the listing and the open yields an empty name and is not counted.
int CountReceiveThreads() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps at most 15 characters of a thread name; these 11 fit, so the whole name can be
    // compared.
    if (name == "UDP receive") ++count;
  }
  closedir(tasks);
  return count;
}

// Takes the port in host order and stores it in network order; `scopeId` matters only for IPv6.
PRNetAddr MakeAddr(const char* text, uint16_t port, uint32_t scopeId) {
  PRNetAddr addr;
  std::memset(&addr, 0, sizeof addr);
  EXPECT_EQ(PR_SUCCESS, PR_StringToNetAddr(text, &addr)) << text;
  if (addr.raw.family == PR_AF_INET6) {
    addr.ipv6.port = PR_htons(port);
    addr.ipv6.scope_id = scopeId;
  } else {
    addr.inet.port = PR_htons(port);
  }
  return addr;
}

uint32_t LoopbackIndex() { return if_nametoindex("lo"); }

Peer::Peer(const char* local) {
  mIPv6 = std::strchr(local, ':') != nullptr;
  mFD = socket(mIPv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(mFD, 0);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (mIPv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, local, &in6->sin6_addr);
    // A link-local address such as fe80::77 is ambiguous without an interface, so bind needs the
    // scope.
    in6->sin6_scope_id = LoopbackIndex();
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, local, &in->sin_addr);
    length = sizeof *in;
  }
  EXPECT_EQ(0, bind(mFD, reinterpret_cast<sockaddr*>(&storage), length)) << std::strerror(errno);
  // The bind asked for port 0, so the port actually assigned has to be read back.
  getsockname(mFD, reinterpret_cast<sockaddr*>(&storage), &length);
  mPort = ntohs(mIPv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

Peer::~Peer() {
  if (mFD >= 0) close(mFD);
}

bool Peer::SendTo(const char* host, uint16_t port, const std::string& data) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (mIPv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, host, &in6->sin6_addr) != 1) return false;
    in6->sin6_scope_id = LoopbackIndex();
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    if (inet_pton(AF_INET, host, &in->sin_addr) != 1) return false;
    length = sizeof *in;
  }
  return sendto(mFD, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&storage), length) ==
         ssize_t(data.size());
}

std::optional<std::string> Peer::Receive(int waitMs) {
  pollfd wait{mFD, POLLIN, 0};
  // Timeout and poll error both give nullopt, whereas an empty datagram gives an empty string.
  if (poll(&wait, 1, waitMs) != 1) return std::nullopt;
  char buffer[4096];
  ssize_t n = recv(mFD, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  return std::string(buffer, size_t(n));
}

void Peer::SetMulticastInterface(const char* local) {
  in_addr address{};
  inet_pton(AF_INET, local, &address);
  EXPECT_EQ(0, setsockopt(mFD, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address));
}

NS_IMPL_ISUPPORTS(RecordingListener, nsIWebserverUDPSocketListener)

NS_IMETHODIMP RecordingListener::OnPacketReceived(nsIWebserverUDPSocket* aSocket,
                                                  nsIWebserverUDPMessage* aMessage) {
  nsCString data;
  aMessage->GetData(data);
  // The explicit length keeps embedded zero bytes. Holding the message lets a test ask for its
  // reply stream later.
  deliveries.push_back({aSocket, aMessage, std::string(data.get(), data.Length())});
  if (echo) {
    nsCOMPtr<nsIOutputStream> reply;
    aMessage->GetOutputStream(getter_AddRefs(reply));
    std::string answer = "echo:" + deliveries.back().data;
    uint32_t written = 0;
    if (reply) reply->Write(answer.data(), uint32_t(answer.size()), &written);
  }
  return NS_OK;
}

NS_IMETHODIMP RecordingListener::OnStopListening(nsIWebserverUDPSocket*, nsresult aStatus) {
  stops.push_back(aStatus);
  return NS_OK;
}

// If this assertion fails, GoogleTest skips the test body but still calls TearDown.
void ComponentModelTest::SetUp() { ASSERT_EQ(NS_OK, vemto::core::Startup()); }
void ComponentModelTest::TearDown() { vemto::core::Shutdown(); }

}  // namespace udptest
