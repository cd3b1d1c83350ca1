// "udp," entries of vemto.webserver.providers served by a started server in
// the private namespace: datagrams reach the provider on a pooled worker with
// a complete record and are answered through its reply stream, and a TCP and
// a UDP provider on the same port number stop independently.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "UdpTestSupport.h"
#include "nsIOutputStream.h"
#include "nsIThread.h"
#include "nsIWebserverOutputStream.h"
#include "nsIWebserverUDPProvider.h"
#include "nsIWebserverUDPProviderData.h"
#include "nsIWebserverUDPSocket.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/SystemManagerTesting.h"
#include "vemto/TestMainLoop.h"

namespace {

using servertest::IsListening;
using udptest::Peer;

constexpr const char* kUdpContract = "@test/webserver/udp-echo;1";
constexpr const char* kUdpName = "vemto.webserver.providers.udpecho";
constexpr nsCID kUdpProviderCID = {
    0x6b1e52c4, 0x2d7f, 0x4c0a, {0x8e, 0x3b, 0x91, 0x5d, 0x07, 0xa2, 0x44, 0x10}};

// What one ConnectionReceived saw.
struct Seen {
  std::string data;
  std::string entry;
  nsIWebserver* server = nullptr;
  int32_t socketPort = -1;
  bool onMainThread = true;
  bool gettersLeaveOutputsAlone = false;
};

// Answers every datagram with "echo:" and its bytes through the record's
// reply stream, and notes the record (it is called on workers).
class EchoProvider final : public nsIWebserverUDPProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD ConnectionReceived(nsIWebserverUDPProviderData* data) override {
    Seen seen;
    seen.data.assign(data->mData.get(), data->mData.Length());
    seen.entry = data->mEntry.get();
    seen.server = data->mServer;
    if (data->mSocket) data->mSocket->GetPort(&seen.socketPort);
    seen.onMainThread = NS_IsMainThread();
    // The record's contract is its data members; the getters touch nothing.
    nsIWebserver* server = reinterpret_cast<nsIWebserver*>(0x1);
    nsIOutputStream* stream = reinterpret_cast<nsIOutputStream*>(0x1);
    nsCString entry("untouched");
    seen.gettersLeaveOutputsAlone =
        NS_SUCCEEDED(data->GetServer(&server)) && NS_SUCCEEDED(data->GetCategoryEntry(entry)) &&
        NS_SUCCEEDED(data->GetOutputStream(&stream)) &&
        server == reinterpret_cast<nsIWebserver*>(0x1) &&
        stream == reinterpret_cast<nsIOutputStream*>(0x1) && entry.EqualsLiteral("untouched");
    {
      std::lock_guard<std::mutex> guard(mLock);
      mSeen.push_back(seen);
    }
    std::string answer = "echo:" + seen.data;
    uint32_t written = 0;
    return data->mOutputStream->Write(answer.data(), uint32_t(answer.size()), &written);
  }
  NS_IMETHOD SocketAdded(nsIWebserverUDPSocket*) override { return NS_OK; }
  NS_IMETHOD SocketRemoved(nsIWebserverUDPSocket*) override { return NS_OK; }

  std::vector<Seen> SeenSoFar() {
    std::lock_guard<std::mutex> guard(mLock);
    return mSeen;
  }

 private:
  ~EchoProvider() = default;
  std::mutex mLock;
  std::vector<Seen> mSeen;
};
NS_IMPL_ISUPPORTS(EchoProvider, nsIWebserverUDPProvider)

RefPtr<EchoProvider> gEcho;

nsresult ConstructEcho(nsISupports*, const nsIID& iid, void** result) {
  return gEcho->QueryInterface(iid, result);
}

class ServerUDPProviderTest : public servertest::ServerTest {
 protected:
  void SetUp() override {
    UDP_REQUIRE_NAMESPACE();
    mThreadsBefore = udptest::CountReceiveThreads();
    servertest::ServerTest::SetUp();
    gEcho = new EchoProvider();
    ASSERT_EQ(NS_OK,
              vemto::core::RegisterConstructor(kUdpProviderCID, kUdpContract, ConstructEcho));
    // The adapter carries one of the namespace's extra addresses; the
    // provider's sockets are bound to adapter addresses only.
    ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters(
                         {{"lo", udptest::LoopbackIndex(), 1, {udptest::kAddressA}}}));
  }
  void TearDown() override {
    if (!mServer) return;  // skipped
    servertest::ServerTest::TearDown();
    gEcho = nullptr;
  }

  void SetUdpProvider(uint16_t port, bool enabled) {
    SetInt(std::string(kUdpName) + ".port", port);
    SetBool(std::string(kUdpName) + ".enabled", enabled);
  }
  // Sends from the namespace's second address and runs the main thread
  // (where the sockets deliver) until the answer arrives or the wait ends:
  // 10 s when an answer is expected, 1 s to see that none comes.
  std::string RoundTrip(uint16_t port, const std::string& data, bool expectAnswer = true) {
    Peer peer(udptest::kAddressB);
    if (!peer.SendTo(udptest::kAddressA, port, data)) return "<send failed>";
    std::optional<std::string> answer;
    vemto::test::RunMainLoopUntil(
        [&] {
          answer = peer.Receive(0);
          return answer.has_value();
        },
        expectAnswer ? 10000 : 1000);
    return answer.value_or("<no answer>");
  }

  int mThreadsBefore = 0;
};

TEST_F(ServerUDPProviderTest, ADatagramReachesTheProviderOnAWorkerAndIsAnswered) {
  const uint16_t port = servertest::ReservePort();
  SetUdpProvider(port, true);
  AddEntry(std::string("udp,") + kUdpName, kUdpContract);
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
  Advance(2000);

  EXPECT_EQ("echo:first", RoundTrip(port, "first"));
  EXPECT_EQ("echo:second", RoundTrip(port, "second"));
  const std::vector<Seen> seen = gEcho->SeenSoFar();
  ASSERT_EQ(2u, seen.size());
  nsCOMPtr<nsIWebserver> server = do_QueryInterface(static_cast<nsIWebserver*>(mServer.get()));
  for (const Seen& one : seen) {
    EXPECT_EQ(kUdpName, one.entry);
    EXPECT_EQ(server.get(), one.server);
    EXPECT_EQ(port, one.socketPort);
    EXPECT_FALSE(one.onMainThread);
    EXPECT_TRUE(one.gettersLeaveOutputsAlone);
  }
  EXPECT_EQ("first", seen[0].data);

  // Stopping the server closes the provider's sockets with their threads.
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(false));
  EXPECT_EQ(mThreadsBefore, udptest::CountReceiveThreads());
  EXPECT_EQ("<no answer>", RoundTrip(port, "late", false));
}

TEST_F(ServerUDPProviderTest, TcpAndUdpProvidersOnOnePortNumberStopIndependently) {
  const uint16_t port = servertest::ReservePort();
  SetProvider(port, true);  // the TCP line provider
  AddEntry(servertest::kProviderName);
  SetUdpProvider(port, true);
  AddEntry(std::string("udp,") + kUdpName, kUdpContract);
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
  Advance(2000);
  ASSERT_TRUE(WaitUntil([&] { return IsListening(port); }));
  ASSERT_EQ("echo:both", RoundTrip(port, "both"));

  // The TCP provider goes; the UDP one keeps answering.
  SetBool(std::string(servertest::kProviderName) + ".enabled", false);
  Advance(2000);
  EXPECT_FALSE(IsListening(port));
  EXPECT_EQ("echo:udp still", RoundTrip(port, "udp still"));

  // And the other way round: the TCP provider back, then the UDP one gone.
  SetBool(std::string(servertest::kProviderName) + ".enabled", true);
  Advance(2000);
  ASSERT_TRUE(WaitUntil([&] { return IsListening(port); }));
  RemoveEntry(std::string("udp,") + kUdpName);
  EXPECT_EQ("<no answer>", RoundTrip(port, "gone", false));
  EXPECT_TRUE(IsListening(port));
  servertest::Client client = servertest::Connect(port);
  ASSERT_TRUE(client);
  EXPECT_EQ("ok", servertest::Ask(client.get(), "busy"));
}

}  // namespace
