// Shared pieces of the UDP tests: the private network namespace they run
// in, a plain POSIX peer that sends and receives datagrams, and a socket
// listener that records what the server's sockets deliver.
#ifndef UDPTESTSUPPORT_H
#define UDPTESTSUPPORT_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <prio.h>

#include <optional>
#include <string>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIWebserverUDPMessage.h"
#include "nsIWebserverUDPSocket.h"
#include "nsIWebserverUDPSocketListener.h"

namespace udptest {

// Addresses the namespace's loopback carries besides 127.0.0.1 and ::1.
constexpr const char* kAddressA = "10.77.0.1";
constexpr const char* kAddressB = "10.77.0.2";
constexpr const char* kLinkLocal = "fe80::77";

// Whether the process runs in its private namespace; otherwise why not.
bool HaveNamespace(std::string* why);
#define UDP_REQUIRE_NAMESPACE()                                     \
  do {                                                              \
    std::string whyNot_;                                            \
    if (!udptest::HaveNamespace(&whyNot_)) GTEST_SKIP() << whyNot_; \
  } while (0)

// Receive threads of the server's UDP sockets alive in this process.
int CountReceiveThreads();

PRNetAddr MakeAddr(const char* text, uint16_t port, uint32_t scopeId = 0);
uint32_t LoopbackIndex();

// A plain datagram socket bound to `local` on a port of the system's choice.
class Peer {
 public:
  explicit Peer(const char* local);
  ~Peer();
  bool SendTo(const char* host, uint16_t port, const std::string& data);
  // Waits up to 5 s (a bound against hangs only).
  std::optional<std::string> Receive(int waitMs = 5000);
  // Where multicast datagrams leave from (IPv4).
  void SetMulticastInterface(const char* local);
  uint16_t Port() const { return mPort; }

 private:
  int mFD = -1;
  bool mIPv6 = false;
  uint16_t mPort = 0;
};

struct Delivery {
  nsCOMPtr<nsIWebserverUDPSocket> socket;
  nsCOMPtr<nsIWebserverUDPMessage> message;
  std::string data;
};

// Records deliveries and stops (on the thread the sockets deliver to) and,
// when `echo` is set, answers every datagram through its reply stream with
// "echo:" and the data.
class RecordingListener final : public nsIWebserverUDPSocketListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERUDPSOCKETLISTENER

  bool echo = false;
  std::vector<Delivery> deliveries;
  std::vector<nsresult> stops;

 private:
  ~RecordingListener() = default;
};

class ComponentModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace udptest

#endif
