#include <gtest/gtest.h>
#include <prerror.h>
#include <prnetdb.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SocketTestSupport.h"
#include "io/file/nsWindowedFileInputStream.h"
#include "nsCOMPtr.h"
#include "nsINetAddr.h"
#include "nsISSLSocketControl.h"
#include "nsIWebserverInputStream.h"
#include "nsIWebserverOutputStream.h"
#include "nsIWebserverSSLIdentity.h"
#include "nsLocalFile.h"
#include "nsStreamUtils.h"
#include "server/nsWebserver.h"
#include "vemto/FailureCodes.h"

using sockettest::ConnectedPair;
using sockettest::MakePair;

namespace {

// Only to stop a hanging test; never a measure of speed.
constexpr auto kHangGuard = std::chrono::seconds(10);

struct FamilyCase {
  const char* name;
  PRUint16 family;
};
const FamilyCase kFamilies[] = {{"IPv4", PR_AF_INET}, {"IPv6", PR_AF_INET6}};

std::string ReadSome(nsWebserverSocketTransport* transport, uint32_t count) {
  std::string text(count, '\0');
  uint32_t got = 0;
  EXPECT_EQ(NS_OK, transport->Read(text.data(), count, &got));
  text.resize(got);
  return text;
}

// What the client reads once the server side is gone: 0 at a clean end,
// -1 with the NSPR error after a reset.
struct ClientEnd {
  int32_t result;
  PRErrorCode error;
};
ClientEnd ReadClientEnd(PRFileDesc* client) {
  char byte;
  int32_t n = PR_Recv(client, &byte, 1, 0, PR_SecondsToInterval(5));
  return {n, n < 0 ? PR_GetError() : 0};
}

// The port the client is connected to.
int32_t ServerPort(PRFileDesc* client) {
  PRNetAddr peer;
  EXPECT_EQ(PR_SUCCESS, PR_GetPeerName(client, &peer));
  return PR_ntohs(PR_NetAddrInetPort(&peer));
}

}  // namespace

class WebserverSocketTransportTest : public sockettest::ComponentModelTest {};

TEST_F(WebserverSocketTransportTest, CarriesBytesBothWaysAndNamesThePeer) {
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair = MakePair(c.family);
    ASSERT_TRUE(pair.transport);

    nsAutoCString host;
    ASSERT_EQ(NS_OK, pair.transport->GetHost(host));
    EXPECT_STREQ(c.family == PR_AF_INET ? "127.0.0.1" : "::1", host.get());
    int32_t port = 0;
    ASSERT_EQ(NS_OK, pair.transport->GetPort(&port));
    EXPECT_EQ(sockettest::LocalPort(pair.client.get()), port);
    mozilla::net::NetAddr peer;
    ASSERT_EQ(NS_OK, pair.transport->GetPeerAddr(&peer));
    EXPECT_EQ(c.family, peer.raw.family);
    mozilla::net::NetAddr self;
    ASSERT_EQ(NS_OK, pair.transport->GetSelfAddr(&self));
    EXPECT_EQ(c.family, self.raw.family);

    ASSERT_TRUE(sockettest::SendAll(pair.client.get(), "request"));
    bool hasInput = false;
    ASSERT_EQ(NS_OK, pair.transport->WaitForInput(5, &hasInput));
    EXPECT_TRUE(hasInput);
    uint64_t available = 0;
    ASSERT_EQ(NS_OK, pair.transport->Available(&available));
    EXPECT_EQ(7u, available);
    EXPECT_EQ("request", ReadSome(pair.transport, 64));

    uint32_t written = 0;
    ASSERT_EQ(NS_OK, pair.transport->Write("response", 8, &written));
    EXPECT_EQ(8u, written);
    // Flush pushes out what the cork holds back.
    ASSERT_EQ(NS_OK, pair.transport->Flush());
    ASSERT_EQ(NS_OK, pair.transport->Write("!", 1, &written));
    ASSERT_EQ(NS_OK, pair.transport->Flush());
    EXPECT_EQ("response!", sockettest::ReceiveUpTo(pair.client.get(), 9));
  }
}

// Scripts see both ends as address objects: the address as text, the port
// in host order, the family; a closed connection has no own end.
TEST_F(WebserverSocketTransportTest, ScriptsSeeBothEndsAsAddressObjects) {
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair = MakePair(c.family);
    ASSERT_TRUE(pair.transport);
    const char* loopback = c.family == PR_AF_INET ? "127.0.0.1" : "::1";
    const uint16_t family =
        c.family == PR_AF_INET ? nsINetAddr::FAMILY_INET : nsINetAddr::FAMILY_INET6;
    struct End {
      const char* name;
      nsresult (nsWebserverSocketTransport::*get)(nsISupports**);
      int32_t port;
    };
    const End kEnds[] = {
        {"peer", &nsWebserverSocketTransport::GetScriptablePeerAddr,
         sockettest::LocalPort(pair.client.get())},
        {"self", &nsWebserverSocketTransport::GetScriptableSelfAddr, ServerPort(pair.client.get())},
    };
    for (const End& end : kEnds) {
      SCOPED_TRACE(end.name);
      nsCOMPtr<nsISupports> object;
      ASSERT_EQ(NS_OK, (pair.transport.get()->*end.get)(getter_AddRefs(object)));
      nsCOMPtr<nsINetAddr> address = do_QueryInterface(object);
      ASSERT_TRUE(address);
      nsAutoCString text;
      ASSERT_EQ(NS_OK, address->GetAddress(text));
      EXPECT_STREQ(loopback, text.get());
      uint16_t port = 0;
      ASSERT_EQ(NS_OK, address->GetPort(&port));
      EXPECT_EQ(end.port, port);
      uint16_t answeredFamily = 0;
      ASSERT_EQ(NS_OK, address->GetFamily(&answeredFamily));
      EXPECT_EQ(family, answeredFamily);
      uint32_t flow = 0;
      EXPECT_EQ(c.family == PR_AF_INET6 ? NS_OK : NS_ERROR_NOT_APPLICABLE, address->GetFlow(&flow));
    }
    ASSERT_EQ(NS_OK, pair.transport->Close(NS_OK));
    nsCOMPtr<nsISupports> closed;
    EXPECT_EQ(NS_ERROR_NOT_CONNECTED,
              pair.transport->GetScriptableSelfAddr(getter_AddRefs(closed)));
    EXPECT_FALSE(closed);
  }
}

TEST_F(WebserverSocketTransportTest, AnswersOnlyItsOwnInterfaces) {
  ConnectedPair pair = MakePair(PR_AF_INET);
  ASSERT_TRUE(pair.transport);
  nsCOMPtr<nsIInputStream> input;
  nsCOMPtr<nsIOutputStream> output;
  ASSERT_EQ(NS_OK, pair.transport->OpenInputStream(nsITransport::OPEN_BLOCKING, 0, 0,
                                                   getter_AddRefs(input)));
  ASSERT_EQ(NS_OK, pair.transport->OpenOutputStream(nsITransport::OPEN_BLOCKING, 0, 0,
                                                    getter_AddRefs(output)));
  nsCOMPtr<nsIWebserverInputStream> ownInput = do_QueryInterface(input);
  nsCOMPtr<nsIWebserverOutputStream> ownOutput = do_QueryInterface(output);
  EXPECT_TRUE(ownInput);
  EXPECT_TRUE(ownOutput);
  bool nonBlocking = true;
  EXPECT_EQ(NS_OK, input->IsNonBlocking(&nonBlocking));
  EXPECT_FALSE(nonBlocking);

  nsCOMPtr<nsISupports> info;
  ASSERT_EQ(NS_OK, pair.transport->GetSecurityInfo(getter_AddRefs(info)));
  nsCOMPtr<nsISSLSocketControl> control = do_QueryInterface(info);
  nsCOMPtr<nsIWebserverSSLIdentity> identity = do_QueryInterface(info);
  EXPECT_TRUE(control);
  EXPECT_TRUE(identity);
}

TEST_F(WebserverSocketTransportTest, EndOfStreamAndSilenceAreNotFailures) {
  ConnectedPair pair = MakePair(PR_AF_INET);
  ASSERT_TRUE(pair.transport);

  // Nothing sent within the wait: no input, nothing recorded.
  bool hasInput = true;
  EXPECT_EQ(NS_OK, pair.transport->WaitForInput(1, &hasInput));
  EXPECT_FALSE(hasInput);
  bool alive = false;
  EXPECT_EQ(NS_OK, pair.transport->IsAlive(&alive));
  EXPECT_TRUE(alive);

  // The peer stops sending: the wait finds no input, a read gets 0 bytes,
  // the peer is no longer taken as there, and the connection still carries
  // replies.
  ASSERT_EQ(PR_SUCCESS, PR_Shutdown(pair.client.get(), PR_SHUTDOWN_SEND));
  hasInput = true;
  EXPECT_EQ(NS_OK, pair.transport->WaitForInput(5, &hasInput));
  EXPECT_FALSE(hasInput);
  EXPECT_EQ("", ReadSome(pair.transport, 16));
  // Nobody waits for more than those replies: work done for the peer ends.
  alive = true;
  EXPECT_EQ(NS_OK, pair.transport->IsAlive(&alive));
  EXPECT_FALSE(alive);
  uint32_t written = 0;
  EXPECT_EQ(NS_OK, pair.transport->Write("late", 4, &written));
  EXPECT_EQ(NS_OK, pair.transport->Flush());
  EXPECT_EQ("late", sockettest::ReceiveUpTo(pair.client.get(), 4));
}

TEST_F(WebserverSocketTransportTest, TimeoutsApplyToReadWriteOnly) {
  ConnectedPair pair = MakePair(PR_AF_INET);
  ASSERT_TRUE(pair.transport);
  uint32_t timeout = 0;
  ASSERT_EQ(NS_OK, pair.transport->GetTimeout(nsISocketTransport::TIMEOUT_READ_WRITE, &timeout));
  EXPECT_EQ(nsWebserverSocketTransport::kNoTimeout, timeout);
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED,
            pair.transport->GetTimeout(nsISocketTransport::TIMEOUT_CONNECT, &timeout));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED,
            pair.transport->SetTimeout(nsISocketTransport::TIMEOUT_CONNECT, 3));

  // A read that times out fails the connection, which answers that failure
  // from then on while its addresses stay readable.
  ASSERT_EQ(NS_OK, pair.transport->SetTimeout(nsISocketTransport::TIMEOUT_READ_WRITE, 1));
  char buffer[4];
  uint32_t got = 0;
  EXPECT_EQ(NS_ERROR_NET_TIMEOUT, pair.transport->Read(buffer, sizeof buffer, &got));
  ASSERT_TRUE(sockettest::SendAll(pair.client.get(), "x"));
  EXPECT_EQ(NS_ERROR_NET_TIMEOUT, pair.transport->Read(buffer, sizeof buffer, &got));
  bool hasInput = false;
  EXPECT_EQ(NS_ERROR_NET_TIMEOUT, pair.transport->WaitForInput(1, &hasInput));
  bool alive = true;
  EXPECT_EQ(NS_OK, pair.transport->IsAlive(&alive));
  EXPECT_FALSE(alive);
  mozilla::net::NetAddr peer;
  EXPECT_EQ(NS_OK, pair.transport->GetPeerAddr(&peer));
}

TEST_F(WebserverSocketTransportTest, AClosedConnectionAnswersWithoutItsDescriptor) {
  ConnectedPair pair = MakePair(PR_AF_INET);
  ASSERT_TRUE(pair.transport);
  ASSERT_EQ(NS_OK, pair.transport->Close(NS_OK));
  EXPECT_EQ(NS_OK, pair.transport->Close(NS_ERROR_FAILURE));  // nothing left to close

  char buffer[4];
  uint32_t count = 0;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, pair.transport->Read(buffer, sizeof buffer, &count));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, pair.transport->Write("x", 1, &count));
  EXPECT_EQ(NS_BASE_STREAM_WOULD_BLOCK, pair.transport->Flush());
  bool flag = true;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, pair.transport->WaitForInput(1, &flag));
  EXPECT_EQ(NS_OK, pair.transport->IsAlive(&flag));
  EXPECT_FALSE(flag);
  uint64_t available = 1;
  EXPECT_EQ(NS_OK, pair.transport->Available(&available));
  EXPECT_EQ(0u, available);
  mozilla::net::NetAddr addr;
  EXPECT_EQ(NS_OK, pair.transport->GetPeerAddr(&addr));
  EXPECT_EQ(NS_ERROR_NOT_CONNECTED, pair.transport->GetSelfAddr(&addr));
  nsAutoCString key, email;
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, pair.transport->GetIdentity(key, email));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, pair.transport->SetNPNList({nsCString("http/1.1")}));
}

// How the peer sees the end: a normal close ends its stream even while it
// keeps its own side open; a close for a failure resets the connection.
TEST_F(WebserverSocketTransportTest, CloseEndsCleanlyOrResetsByReason) {
  struct Case {
    const char* name;
    nsresult reason;
    bool reset;
  };
  const Case cases[] = {
      {"success", NS_OK, false},
      {"stream closed", NS_BASE_STREAM_CLOSED, false},
      {"failure", NS_ERROR_NET_TIMEOUT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair = MakePair(PR_AF_INET);
    ASSERT_TRUE(pair.transport);
    uint32_t written = 0;
    ASSERT_EQ(NS_OK, pair.transport->Write("bye", 3, &written));
    ASSERT_EQ(NS_OK, pair.transport->Close(c.reason));
    if (c.reset) {
      ClientEnd end = ReadClientEnd(pair.client.get());
      // Data queued before the reset may or may not arrive first.
      while (end.result > 0) end = ReadClientEnd(pair.client.get());
      EXPECT_EQ(-1, end.result);
      EXPECT_EQ(PR_CONNECT_RESET_ERROR, end.error);
    } else {
      EXPECT_EQ("bye", sockettest::ReceiveUpTo(pair.client.get(), 3));
      ClientEnd end = ReadClientEnd(pair.client.get());
      EXPECT_EQ(0, end.result);
    }
  }
}

// The descriptors this process has open.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Clients that read their answer and never close their end leave their
// connections waiting on the graceful close, as fast as they are answered:
// the closer keeps no more of them than connections may wait without a
// worker, closing the others at once, and lets the kept ones go with their
// peers.
TEST_F(WebserverSocketTransportTest, GracefulClosesKeepNoMoreThanTheConnectionBudget) {
  const size_t budget = nsWebserver::ConnectionBudget();
  const size_t before = OpenDescriptors();
  std::vector<sockettest::UniqueFd> clients;
  for (size_t i = 0; i < budget + 16; ++i) {
    ConnectedPair pair = MakePair(i % 2 ? PR_AF_INET6 : PR_AF_INET);
    ASSERT_TRUE(pair.transport);
    ASSERT_EQ(NS_OK, pair.transport->Close(NS_OK));
    clients.push_back(std::move(pair.client));
  }
  // Each client is one descriptor here; the server ends still open are the
  // closer's (with any an earlier test left it, counted in `before`).
  EXPECT_LE(OpenDescriptors(), before + clients.size() + budget);
  clients.clear();
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (OpenDescriptors() > before && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(OpenDescriptors(), before);
}

// A worker blocked in a read or a wait on a plain connection must return when
// another thread closes the connection, and the descriptor must then go.
TEST_F(WebserverSocketTransportTest, CloseFromAnotherThreadWakesABlockedReader) {
  struct Case {
    const char* name;
    std::function<nsresult(nsWebserverSocketTransport*)> block;
  };
  const Case cases[] = {
      {"Read",
       [](nsWebserverSocketTransport* t) {
         char buffer[16];
         uint32_t got = 0;
         return t->Read(buffer, sizeof buffer, &got);
       }},
      {"WaitForInput",
       [](nsWebserverSocketTransport* t) {
         bool hasInput = false;
         return t->WaitForInput(3600, &hasInput);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair = MakePair(PR_AF_INET);
    ASSERT_TRUE(pair.transport);
    RefPtr<nsWebserverSocketTransport> transport = pair.transport;
    std::promise<nsresult> started;
    std::future<nsresult> finished = std::async(std::launch::async, [&] {
      started.set_value(NS_OK);
      return c.block(transport);
    });
    started.get_future().wait();
    // Give the worker a moment to be inside the blocking call; closing
    // before it gets there is a valid outcome too (it then finds no socket).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(NS_OK, transport->Close(NS_OK));
    ASSERT_EQ(std::future_status::ready, finished.wait_for(kHangGuard)) << "reader still blocked";
    nsresult rv = finished.get();
    EXPECT_TRUE(rv == NS_OK || rv == NS_BASE_STREAM_CLOSED) << std::hex << rv;
    // The released descriptor ends the client's stream.
    EXPECT_EQ(0, ReadClientEnd(pair.client.get()).result);
  }
}

// Readers that keep entering and leaving their reads race a Close from
// another thread, on many connections at once: whichever of them leaves the
// descriptor last releases it, and nobody touches it afterwards (which the
// address sanitizer would report). Runs for a while, not a number of rounds,
// so that the interleavings vary; nothing here is measured.
TEST_F(WebserverSocketTransportTest, ReadersFinishingRaceCloseWithoutUsingAFreedDescriptor) {
  constexpr int kConnections = 8;
  constexpr auto kRaceFor = std::chrono::seconds(3);
  const nsresult kReasons[] = {NS_OK, NS_BASE_STREAM_CLOSED, NS_ERROR_NET_RESET};
  const std::string payload(2048, 'x');
  const auto until = std::chrono::steady_clock::now() + kRaceFor;
  int round = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<ConnectedPair> pairs;
    for (int i = 0; i < kConnections; ++i) {
      pairs.push_back(MakePair(i % 2 ? PR_AF_INET6 : PR_AF_INET));
      ASSERT_TRUE(pairs.back().transport);
      ASSERT_TRUE(sockettest::SendAll(pairs.back().client.get(), payload));
    }
    std::atomic<int> reading{0};
    std::vector<std::thread> readers;
    for (ConnectedPair& pair : pairs) {
      RefPtr<nsWebserverSocketTransport> transport = pair.transport;
      readers.emplace_back([transport, &reading] {
        ++reading;
        // Small reads: in and out of the descriptor all the time, until the
        // connection is gone (or drained, then blocked until Close wakes it).
        char buffer[7];
        uint32_t got = 0;
        while (NS_SUCCEEDED(transport->Read(buffer, sizeof buffer, &got)) && got > 0) {
        }
      });
    }
    while (reading < kConnections) std::this_thread::yield();
    for (size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(NS_OK, pairs[i].transport->Close(kReasons[(round + i) % std::size(kReasons)]));
    }
    for (std::thread& reader : readers) reader.join();
    ++round;
  }
}

TEST_F(WebserverSocketTransportTest, AResetPeerFailsTheConnection) {
  ConnectedPair pair = MakePair(PR_AF_INET6);
  ASSERT_TRUE(pair.transport);
  PRSocketOptionData linger;
  linger.option = PR_SockOpt_Linger;
  linger.value.linger.polarity = PR_TRUE;
  linger.value.linger.linger = 0;
  ASSERT_EQ(PR_SUCCESS, PR_SetSocketOption(pair.client.get(), &linger));
  pair.client.reset();  // the peer resets

  bool hasInput = true;
  EXPECT_EQ(NS_ERROR_NET_RESET, pair.transport->WaitForInput(5, &hasInput));
  // Recorded: writes answer the same failure without touching the socket.
  uint32_t written = 0;
  EXPECT_EQ(NS_ERROR_NET_RESET, pair.transport->Write("x", 1, &written));
  EXPECT_EQ(NS_ERROR_NET_RESET, pair.transport->Flush());
}

TEST_F(WebserverSocketTransportTest, SendsAFileStreamFromItsPlaceStraightFromTheFile) {
  // Spans that start inside a window and end in the next one, and a count
  // past the end of the file.
  std::string bytes(nsWindowedFileStream::kWindowSize + 50000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);
  char path[] = "/tmp/transport-file-XXXXXX";
  const int made = mkstemp(path);
  ASSERT_GE(made, 0);
  close(made);
  std::ofstream(path, std::ios::binary) << bytes;
  nsCOMPtr<nsIFile> file;
  ASSERT_EQ(NS_OK, NS_NewNativeLocalFile(nsCString(path), false, getter_AddRefs(file)));

  ConnectedPair pair = MakePair(PR_AF_INET6);
  ASSERT_TRUE(pair.transport);
  RefPtr<nsWindowedFileInputStream> stream = new nsWindowedFileInputStream(file);
  char head[10];
  uint32_t read = 0;
  ASSERT_EQ(NS_OK, stream->Read(head, sizeof head, &read));
  ASSERT_EQ(sizeof head, read);

  const uint64_t first = nsWindowedFileStream::kWindowSize;
  auto received = std::async(std::launch::async, [&] {
    return sockettest::ReceiveUpTo(pair.client.get(), bytes.size() - 15);
  });
  uint64_t sent = 0;
  ASSERT_EQ(NS_OK, pair.transport->WriteFromFile(stream, first, true, &sent));
  EXPECT_EQ(first, sent);
  // The stream reads on where the file's bytes left off.
  char middle[5];
  ASSERT_EQ(NS_OK, stream->Read(middle, sizeof middle, &read));
  EXPECT_EQ(bytes.substr(10 + first, 5), std::string(middle, read));
  ASSERT_EQ(NS_OK, pair.transport->WriteFromFile(stream, UINT64_MAX, true, &sent));
  EXPECT_EQ(bytes.size() - first - 15, sent);
  ASSERT_EQ(std::future_status::ready, received.wait_for(kHangGuard));
  EXPECT_EQ(bytes.substr(10, first) + bytes.substr(first + 15), received.get());
  remove(path);

  // Other sources and TLS connections send nothing this way.
  nsCOMPtr<nsIInputStream> text;
  ASSERT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(text), "text"_ns));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, pair.transport->WriteFromFile(text, 4, true, &sent));
  EXPECT_EQ(0u, sent);
  ConnectedPair secure = MakePair(PR_AF_INET, /*secure=*/true);
  ASSERT_TRUE(secure.transport);
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, secure.transport->WriteFromFile(stream, 1, true, &sent));
}

TEST_F(WebserverSocketTransportTest, ATlsConnectionNeverReportsBufferedBytes) {
  ConnectedPair pair = MakePair(PR_AF_INET, /*secure=*/true);
  ASSERT_TRUE(pair.transport);
  ASSERT_TRUE(sockettest::SendAll(pair.client.get(), "abc"));
  bool hasInput = false;
  ASSERT_EQ(NS_OK, pair.transport->WaitForInput(5, &hasInput));
  ASSERT_TRUE(hasInput);
  uint64_t available = 1;
  EXPECT_EQ(NS_OK, pair.transport->Available(&available));
  EXPECT_EQ(0u, available);
}

// NSS is never handed a socket without its TLS layer, even when the
// transport was told the connection is secure.
TEST_F(WebserverSocketTransportTest, ValidatesNextProtocolListsBeforeNSS) {
  struct Case {
    const char* name;
    std::vector<nsCString> list;
    nsresult expected;
  };
  const Case cases[] = {
      {"empty entry", {nsCString("")}, NS_ERROR_ILLEGAL_VALUE},
      {"empty entry after a good one",
       {nsCString("http/1.1"), nsCString("")},
       NS_ERROR_ILLEGAL_VALUE},
      {"entry of 256 bytes", {nsCString(std::string(256, 'a').c_str())}, NS_ERROR_ILLEGAL_VALUE},
      // Well-formed, but there is no TLS layer to take it.
      {"entry of 255 bytes", {nsCString(std::string(255, 'a').c_str())}, NS_ERROR_NOT_AVAILABLE},
      {"http/1.1", {nsCString("http/1.1")}, NS_ERROR_NOT_AVAILABLE},
  };
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "secure flag without TLS layer" : "plain");
    ConnectedPair pair = MakePair(PR_AF_INET, secure);
    ASSERT_TRUE(pair.transport);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.expected, pair.transport->SetNPNList(c.list));
    }
    nsAutoCString negotiated("stale");
    EXPECT_EQ(NS_OK, pair.transport->GetNegotiatedNPN(negotiated));
    EXPECT_TRUE(negotiated.IsEmpty());
    nsAutoCString key, email;
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, pair.transport->GetIdentity(key, email));
  }
}

namespace {

// Takes in what arrives until the connection holds `total` bytes and the
// socket has no more to give (or the hang guard passes); the last arrival.
vemto::webserver::Arrival TakeUntil(nsWebserverSocketTransport* transport, uint64_t total) {
  using vemto::webserver::Arrival;
  const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
  while (true) {
    bool gotBytes = false;
    const Arrival arrival = transport->TakeArrived(true, 0, &gotBytes);
    uint64_t now = 0;
    transport->Available(&now);
    if (arrival == Arrival::Ended || (now >= total && !gotBytes) ||
        std::chrono::steady_clock::now() > giveUp)
      return arrival;
  }
}

}  // namespace

// A head is read ahead without a worker until its empty line, empty lines
// before it passed over, up to the longest head the engine takes.
TEST_F(WebserverSocketTransportTest, ReadsAHeadAheadUntilItsEndOrItsLongest) {
  using vemto::webserver::Arrival;
  ConnectedPair pair = MakePair(PR_AF_INET);
  ASSERT_TRUE(pair.transport);
  const std::string start = "\r\n\r\nGET / HTTP/1.1\r\nHost: h";
  ASSERT_TRUE(sockettest::SendAll(pair.client.get(), start));
  EXPECT_EQ(Arrival::Waiting, TakeUntil(pair.transport, start.size()));
  EXPECT_FALSE(pair.transport->HasBufferedRequest(true, 0));
  EXPECT_TRUE(pair.transport->HasBufferedRequest(false, 0));
  ASSERT_TRUE(sockettest::SendAll(pair.client.get(), "\r\n\r\n"));
  EXPECT_EQ(Arrival::Ready, TakeUntil(pair.transport, start.size() + 4));
  EXPECT_TRUE(pair.transport->HasBufferedRequest(true, 0));
  EXPECT_EQ(start + "\r\n\r\n", ReadSome(pair.transport, 4096));

  // Far past 16 KiB and still short of the longest head: it waits for more.
  const std::string longHead = "GET / HTTP/1.1\r\nX: " + std::string(40000, 'a');
  ASSERT_TRUE(sockettest::SendAll(pair.client.get(), longHead));
  EXPECT_EQ(Arrival::Waiting, TakeUntil(pair.transport, longHead.size()));
  ASSERT_TRUE(sockettest::SendAll(pair.client.get(), std::string(30000, 'a')));
  EXPECT_EQ(Arrival::Full, TakeUntil(pair.transport, longHead.size() + 30000));
}

// What the reader took past its request goes back, and is read first again.
TEST_F(WebserverSocketTransportTest, BytesPutBackAreReadFirstAndCountForTheNextHead) {
  ConnectedPair pair = MakePair(PR_AF_INET6);
  ASSERT_TRUE(pair.transport);
  ASSERT_TRUE(sockettest::SendAll(pair.client.get(), "\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(vemto::webserver::Arrival::Ready, TakeUntil(pair.transport, 13));
  ASSERT_EQ(NS_OK, pair.transport->PutBack("GET /b HTTP/1.1"_ns));
  EXPECT_TRUE(pair.transport->HasBufferedRequest(true, 0));
  EXPECT_EQ("GET /b HTTP/1.1\r\nHost: h\r\n\r\n", ReadSome(pair.transport, 4096));
  EXPECT_FALSE(pair.transport->HasBufferedRequest(false, 0));
  // No more than a head may hold.
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE,
            pair.transport->PutBack(nsCString(
                std::string(nsWebserverSocketTransport::kReadAheadRoom + 1, 'x').c_str())));
}
