/*
 * Opens real NSPR sockets on the loopback addresses so that one test thread can play both server
 * and client. This works because the kernel completes a connection to a listening socket before
 * anyone accepts it. Ports travel between these helpers in host byte order and are swapped only at
 * the address structures.
 */
#include "SocketTestSupport.h"

#include <netinet/in.h>
#include <prnetdb.h>
#include <sys/socket.h>

#include "vemto/ComponentRegistry.h"

namespace sockettest {

namespace {
const PRIntervalTime kTestIoWait = PR_SecondsToInterval(5);
}

void ComponentModelTest::SetUp() { ASSERT_EQ(NS_OK, vemto::core::Startup()); }
void ComponentModelTest::TearDown() { vemto::core::Shutdown(); }

PRNetAddr Loopback(PRUint16 family, PRUint16 port) {
  PRNetAddr addr;
  PR_SetNetAddr(PR_IpAddrLoopback, family, port, &addr);
  return addr;
}

UniqueFd Connect(PRUint16 family, PRUint16 port) {
  UniqueFd fd(PR_OpenTCPSocket(family));
  if (!fd) return fd;
  PRNetAddr addr = Loopback(family, port);
  if (PR_Connect(fd.get(), &addr, kTestIoWait) != PR_SUCCESS) fd.reset();
  return fd;
}

bool SendAll(PRFileDesc* fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // A send may take only part of the text, so the next one starts behind what has already gone.
    int32_t n = PR_Send(fd, text.data() + sent, int32_t(text.size() - sent), 0, kTestIoWait);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

std::string ReceiveUpTo(PRFileDesc* fd, size_t count) {
  std::string text;
  char buffer[4096];
  while (text.size() < count) {
    int32_t n =
        PR_Recv(fd, buffer, int32_t(std::min(sizeof buffer, count - text.size())), 0, kTestIoWait);
    // Zero means that the peer closed, a negative value an error or time-out. The caller gets what
    // came before that, so a short result is the only sign of it.
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  return text;
}

PRUint16 LocalPort(PRFileDesc* fd) {
  PRNetAddr addr;
  if (PR_GetSockName(fd, &addr) != PR_SUCCESS) return 0;
  return PR_ntohs(PR_NetAddrInetPort(&addr));
}

ConnectedPair MakePair(PRUint16 family, bool secure) {
  ConnectedPair pair;
  UniqueFd listener(PR_OpenTCPSocket(family));
  EXPECT_TRUE(listener);
  if (!listener) return pair;
  // Port 0 lets the system choose a free port, which LocalPort reads back below.
  PRNetAddr any = Loopback(family, 0);
  EXPECT_EQ(PR_SUCCESS, PR_Bind(listener.get(), &any));
  EXPECT_EQ(PR_SUCCESS, PR_Listen(listener.get(), 1));
  pair.client = Connect(family, LocalPort(listener.get()));
  EXPECT_TRUE(pair.client);
  PRFileDesc* accepted = PR_Accept(listener.get(), &pair.clientAddr, kTestIoWait);
  EXPECT_NE(nullptr, accepted);
  // The transport stays null on this path, so callers must check it before use.
  if (!accepted) return pair;
  pair.transport = new nsWebserverSocketTransport(secure);
  EXPECT_EQ(NS_OK, pair.transport->InitWithConnectedSocket(accepted, &pair.clientAddr));
  return pair;
}

int FindConnectedSocket(PRUint16 localPort, PRUint16 peerPort) {
  // Looks through this process's descriptors: the accepted socket of a
  // listener is not reachable through the listener's interfaces.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    auto portOf = [](const sockaddr_storage& a) -> int {
      if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
      if (a.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
      }
      return -1;
    };
    // Both ports are needed, and in this order: the client's end may be in this process too, with
    // the same two ports swapped.
    if (portOf(local) == localPort && portOf(peer) == peerPort) return fd;
  }
  return -1;
}

}  // namespace sockettest
