// The UDP socket, its messages and reply streams, with real datagrams on
// the private namespace's loopback.
#include <prnetdb.h>

#include <string>

#include "UdpTestSupport.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISupportsImpl.h"
#include "nsIWebserverOutputStream.h"
#include "nsString.h"
#include "udp/nsWebserverUDPSocket.h"
#include "vemto/TestMainLoop.h"

namespace {

using udptest::ComponentModelTest;
using udptest::Peer;
using udptest::RecordingListener;

// Upper limit for each wait on the main loop, reached only when something expected does not
// happen.
constexpr uint32_t kHangGuardMs = 10000;

// Offers its text as two segments, so a copy through WriteFrom sees two.
class TwoSegmentStream final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  TwoSegmentStream(std::string first, std::string second)
      : mFirst(std::move(first)), mSecond(std::move(second)) {}
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(uint64_t* n) override {
    *n = mFirst.size() + mSecond.size();
    return NS_OK;
  }
  // Data can be had only through ReadSegments, so a copy from this stream has to take the segments
  // as they are.
  NS_IMETHOD Read(char*, uint32_t, uint32_t*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Hands over whole segments only and stops before one that would exceed `count`. With "one" and
  // "two", a count of 100 gives 6 bytes in two calls, while a count of 5 gives just "one".
  NS_IMETHOD ReadSegments(nsWriteSegmentFun writer, void* closure, uint32_t count,
                          uint32_t* read) override {
    *read = 0;
    for (const std::string* segment : {&mFirst, &mSecond}) {
      uint32_t written = 0;
      if (*read + segment->size() > count) break;
      // A writer's error ends the loop but is not returned, as is the rule for ReadSegments; the
      // caller learns from `read` how much was taken.
      if (NS_FAILED(
              writer(this, closure, segment->data(), *read, uint32_t(segment->size()), &written)))
        break;
      *read += written;
    }
    return NS_OK;
  }
  NS_IMETHOD IsNonBlocking(bool* b) override {
    *b = false;
    return NS_OK;
  }

 private:
  ~TwoSegmentStream() = default;
  std::string mFirst, mSecond;
};
NS_IMPL_ISUPPORTS(TwoSegmentStream, nsIInputStream)

class UDPSocketTest : public ComponentModelTest {
 protected:
  // A listening socket on address:0 (the system picks the port).
  RefPtr<nsWebserverUDPSocket> Listen(const char* address, RecordingListener* listener,
                                      uint32_t scope = 0) {
    // The address family is fixed at construction, so it is taken from the text: only IPv6
    // addresses contain a colon.
    RefPtr<nsWebserverUDPSocket> socket =
        new nsWebserverUDPSocket(std::string(address).find(':') != std::string::npos);
    PRNetAddr addr = udptest::MakeAddr(address, 0, scope);
    // The address must be set before AsyncListen, which otherwise fails with
    // NS_ERROR_NOT_INITIALIZED.
    EXPECT_EQ(NS_OK, socket->InitWithAddress(&addr));
    EXPECT_EQ(NS_OK, socket->AsyncListen(listener));
    return socket;
  }
  // The port the system chose (GetPort reports the one asked for).
  static uint16_t BoundPort(nsWebserverUDPSocket* socket) {
    // Asks the descriptor itself for its address. The release is paired with a successful acquire
    // only. If there is no descriptor or the query fails, the result is 0.
    PRFileDesc* fd = socket->AcquireFD();
    PRNetAddr bound;
    uint16_t port = 0;
    if (fd && PR_GetSockName(fd, &bound) == PR_SUCCESS) port = PR_ntohs(PR_NetAddrInetPort(&bound));
    if (fd) socket->ReleaseFD_Locked();
    return port;
  }
};

TEST_F(UDPSocketTest, RefusesCallsOutOfOrder) {
  RefPtr<RecordingListener> listener = new RecordingListener();
  RefPtr<nsWebserverUDPSocket> socket = new nsWebserverUDPSocket(false);
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, socket->AsyncListen(listener));
  // A negative port binds to 0 and reports 0, not the port the system took.
  ASSERT_EQ(NS_OK, socket->Init(-1, true));
  // Starts at a value GetPort would not report, so the 0 below proves that it was written.
  int32_t port = -5;
  EXPECT_EQ(NS_OK, socket->GetPort(&port));
  EXPECT_EQ(0, port);
  PRNetAddr again = udptest::MakeAddr("127.0.0.1", 0);
  // The first Init counts even though listening has not begun; the address cannot be changed
  // afterwards.
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, socket->InitWithAddress(&again));
  ASSERT_EQ(NS_OK, socket->AsyncListen(listener));
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, socket->AsyncListen(listener));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, socket->ReservedOperation());
  EXPECT_EQ(NS_OK, socket->Close());
}

TEST_F(UDPSocketTest, DeliversDatagramsCutAt1500BytesAndEmptyOnes) {
  RefPtr<RecordingListener> listener = new RecordingListener();
  RefPtr<nsWebserverUDPSocket> socket = Listen("127.0.0.1", listener);
  Peer peer("127.0.0.1");
  const std::string big(2000, 'x');
  const std::vector<std::string> sent = {"hello", "", big};
  // An empty datagram also passes this check, since sendto then returns 0, which equals the data
  // size.
  for (const auto& data : sent) ASSERT_TRUE(peer.SendTo("127.0.0.1", BoundPort(socket), data));
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [&] { return listener->deliveries.size() >= sent.size(); }, kHangGuardMs));
  EXPECT_EQ("hello", listener->deliveries[0].data);
  EXPECT_EQ("", listener->deliveries[1].data);
  // The 2000 bytes arrive as one delivery holding the first 1500; the rest is dropped and does not
  // show up as another datagram.
  EXPECT_EQ(big.substr(0, nsWebserverUDPSocket::kMaxDatagramSize), listener->deliveries[2].data);

  PRNetAddr from;
  ASSERT_EQ(NS_OK, listener->deliveries[0].message->GetFromAddr(&from));
  // The sender's port is held in network order, hence the conversion before comparing it with
  // Peer's host-order port.
  EXPECT_EQ(peer.Port(), PR_ntohs(from.inet.port));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, listener->deliveries[0].message->GetFromAddr(nullptr));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, listener->deliveries[0].message->GetOutputStream(nullptr));
  socket->Close();
}

TEST_F(UDPSocketTest, ReplyStreamSendsEachWriteAsADatagramToTheSender) {
  RefPtr<RecordingListener> listener = new RecordingListener();
  RefPtr<nsWebserverUDPSocket> socket = Listen("127.0.0.1", listener);
  Peer peer("127.0.0.1");
  ASSERT_TRUE(peer.SendTo("127.0.0.1", BoundPort(socket), "ping"));
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return !listener->deliveries.empty(); }, kHangGuardMs));
  nsCOMPtr<nsIOutputStream> reply;
  ASSERT_EQ(NS_OK, listener->deliveries[0].message->GetOutputStream(getter_AddRefs(reply)));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(nsCOMPtr<nsIWebserverOutputStream>(do_QueryInterface(reply)));

  uint32_t written = 0;
  // The stream remembers the sender of its message, so no address is given and the reply reaches
  // the peer's own port.
  ASSERT_EQ(NS_OK, reply->Write("pong", 4, &written));
  EXPECT_EQ(4u, written);
  EXPECT_EQ("pong", peer.Receive().value_or("<nothing>"));

  nsCOMPtr<nsIInputStream> input = new TwoSegmentStream("one", "two");
  // The limit of 100 exceeds the 6 bytes on offer, so both segments are copied. Each segment
  // becomes its own write and thus its own datagram, which is why the peer receives "one" and
  // "two" separately.
  ASSERT_EQ(NS_OK, reply->WriteFrom(input, 100, &written));
  EXPECT_EQ(6u, written);
  EXPECT_EQ("one", peer.Receive().value_or("<nothing>"));
  EXPECT_EQ("two", peer.Receive().value_or("<nothing>"));

  bool nonBlocking = false;
  EXPECT_EQ(NS_OK, reply->IsNonBlocking(&nonBlocking));
  EXPECT_TRUE(nonBlocking);
  // The null writer is not used, because the call is refused as not implemented.
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, reply->WriteSegments(nullptr, nullptr, 1, &written));

  // Closing the stream leaves the socket working for other replies.
  ASSERT_EQ(NS_OK, reply->Close());
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, reply->Write("x", 1, &written));
  const uint8_t direct[] = {'o', 'k'};
  // Send expects the port in network order, unlike Peer::SendTo, which converts it itself.
  ASSERT_EQ(NS_OK, socket->Send("127.0.0.1"_ns, PR_htons(peer.Port()), direct, 2, &written));
  EXPECT_EQ("ok", peer.Receive().value_or("<nothing>"));
  socket->Close();
}

TEST_F(UDPSocketTest, SendNeedsANumericHostAndAnOpenSocket) {
  RefPtr<RecordingListener> listener = new RecordingListener();
  RefPtr<nsWebserverUDPSocket> socket = Listen("127.0.0.1", listener);
  Peer peer("127.0.0.1");
  const uint8_t data[] = {'h', 'i'};
  // Starts at 7 so that the 0 checked below shows that a failed Send resets the count.
  uint32_t written = 7;
  // The name would resolve to a usable address, but Send takes numeric addresses only and does no
  // lookup.
  EXPECT_EQ(NS_ERROR_FAILURE,
            socket->Send("localhost"_ns, PR_htons(peer.Port()), data, 2, &written));
  EXPECT_EQ(0u, written);
  // Nothing is expected here, so the full wait always elapses; 200 ms keeps it short compared with
  // the default of 5 s.
  EXPECT_FALSE(peer.Receive(200)) << "a refused send sends nothing";

  // Needed to obtain a reply stream while the socket is still open, so that its behavior after the
  // close can be checked.
  ASSERT_TRUE(peer.SendTo("127.0.0.1", BoundPort(socket), "keep"));
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return !listener->deliveries.empty(); }, kHangGuardMs));
  nsCOMPtr<nsIOutputStream> reply;
  listener->deliveries[0].message->GetOutputStream(getter_AddRefs(reply));

  ASSERT_EQ(NS_OK, socket->Close());
  EXPECT_EQ(NS_ERROR_FAILURE,
            socket->Send("127.0.0.1"_ns, PR_htons(peer.Port()), data, 2, &written));
  // The stream itself was not closed; it reports the closing of the socket beneath it, with a
  // different error from the one Send gives.
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, reply->Write("x", 1, &written));
}

TEST_F(UDPSocketTest, CloseEndsTheReceiveThreadAndReportsSuccess) {
  // Counts are compared with this starting value, so the test does not assume that no other
  // receive thread exists.
  const int before = udptest::CountReceiveThreads();
  RefPtr<RecordingListener> listener = new RecordingListener();
  {
    RefPtr<nsWebserverUDPSocket> socket = Listen("127.0.0.1", listener);
    // The thread names itself as it starts.
    EXPECT_TRUE(vemto::test::RunMainLoopUntil(
        [&] { return udptest::CountReceiveThreads() == before + 1; }, kHangGuardMs));
    ASSERT_EQ(NS_OK, socket->Close());
    // Joined by Close: nothing to wait for.
    EXPECT_EQ(before, udptest::CountReceiveThreads());
    EXPECT_EQ(NS_OK, socket->Close()) << "a second Close does nothing";
  }
  // Close ends the thread directly, but the listener hears of the stop through the main loop, so
  // this has to be waited for.
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return !listener->stops.empty(); }, kHangGuardMs));
  // One entry is expected although Close was called twice.
  EXPECT_EQ(std::vector<nsresult>{NS_OK}, listener->stops);

  // A socket dropped without Close ends its thread too.
  {
    RefPtr<nsWebserverUDPSocket> dropped = Listen("127.0.0.1", listener);
    dropped->Close();
  }
  EXPECT_EQ(before, udptest::CountReceiveThreads());
}

TEST_F(UDPSocketTest, JoinsAnIPv4GroupOnTheInterfaceAddress) {
  UDP_REQUIRE_NAMESPACE();
  RefPtr<RecordingListener> listener = new RecordingListener();
  RefPtr<nsWebserverUDPSocket> socket = new nsWebserverUDPSocket(false);
  // A fixed port is needed because the group and the local address are both built from it before
  // the socket is bound.
  const uint16_t port = 47001;
  // The group is set before InitWithAddress, while the socket is still being configured.
  socket->SetMulticastAddr(udptest::MakeAddr("239.1.2.3", port));
  PRNetAddr local = udptest::MakeAddr(udptest::kAddressA, port);
  ASSERT_EQ(NS_OK, socket->InitWithAddress(&local));
  ASSERT_EQ(NS_OK, socket->AsyncListen(listener));
  int32_t reported = 0;
  socket->GetPort(&reported);
  // With a fixed port, the port asked for and the bound one are the same, so GetPort can be
  // checked directly.
  EXPECT_EQ(port, reported);

  Peer peer(udptest::kAddressA);
  // Makes the peer's multicast leave through the address on which the socket joined the group.
  peer.SetMulticastInterface(udptest::kAddressA);
  ASSERT_TRUE(peer.SendTo("239.1.2.3", port, "to the group"));
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return !listener->deliveries.empty(); }, kHangGuardMs));
  EXPECT_EQ("to the group", listener->deliveries[0].data);
  socket->Close();
}

TEST_F(UDPSocketTest, AGroupOfTheOtherFamilyLeavesAPlainSocket) {
  UDP_REQUIRE_NAMESPACE();
  RefPtr<RecordingListener> listener = new RecordingListener();
  RefPtr<nsWebserverUDPSocket> socket = new nsWebserverUDPSocket(false);
  // An IPv6 group on an IPv4 socket cannot be joined. Setup must still succeed, and the unicast
  // datagram below shows that the socket receives normally.
  socket->SetMulticastAddr(udptest::MakeAddr("ff02::1:3", 47002));
  PRNetAddr local = udptest::MakeAddr(udptest::kAddressA, 47002);
  ASSERT_EQ(NS_OK, socket->InitWithAddress(&local));
  ASSERT_EQ(NS_OK, socket->AsyncListen(listener));
  Peer peer(udptest::kAddressA);
  ASSERT_TRUE(peer.SendTo(udptest::kAddressA, 47002, "plain"));
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return !listener->deliveries.empty(); }, kHangGuardMs));
  EXPECT_EQ("plain", listener->deliveries[0].data);
  socket->Close();
}

}  // namespace
