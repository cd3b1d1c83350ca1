// UDP providers end to end inside the private namespace: the table opens
// sockets on the addresses of scripted adapters (which name the namespace's
// real loopback addresses), datagrams arrive and are answered, adapter
// changes rebuild the sockets, and nothing is left running after a stop.
#include <prnetdb.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "UdpTestSupport.h"
#include "nsIPrefBranch.h"
#include "nsISupportsImpl.h"
#include "nsIWebserverUDPProvider.h"
#include "nsServiceManagerUtils.h"
#include "udp/nsWebserverUDPProviders.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/SystemManagerTesting.h"
#include "vemto/TestMainLoop.h"

namespace {

using udptest::Peer;
using udptest::RecordingListener;

// Upper limit for each wait on the main loop; a passing test leaves the wait as soon as its
// condition holds.
constexpr uint32_t kHangGuardMs = 10000;
constexpr uint16_t kPort = 47100;

// Records the sockets it is told about (SocketAdded comes from the shared
// thread pool, hence the lock).
class TestProvider final : public nsIWebserverUDPProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD ConnectionReceived(nsIWebserverUDPProviderData*) override { return NS_OK; }
  NS_IMETHOD SocketAdded(nsIWebserverUDPSocket* socket) override {
    std::lock_guard<std::mutex> hold(mLock);
    mAdded.emplace_back(socket);
    return NS_OK;
  }
  NS_IMETHOD SocketRemoved(nsIWebserverUDPSocket* socket) override {
    std::lock_guard<std::mutex> hold(mLock);
    mRemoved.emplace_back(socket);
    return NS_OK;
  }
  // Returns a copy, so the caller can walk the list without the lock while more sockets are
  // reported.
  std::vector<nsCOMPtr<nsIWebserverUDPSocket>> Added() {
    std::lock_guard<std::mutex> hold(mLock);
    return mAdded;
  }
  std::vector<nsCOMPtr<nsIWebserverUDPSocket>> Removed() {
    std::lock_guard<std::mutex> hold(mLock);
    return mRemoved;
  }
  // Sockets added and not removed since.
  std::vector<nsCOMPtr<nsIWebserverUDPSocket>> Open() {
    // Both lists are read under one lock, so the result is a consistent snapshot. Sockets are
    // matched by pointer, not by address: with s1 and s2 added and s1 removed, only s2 is
    // returned, even if both were bound to the same address.
    std::lock_guard<std::mutex> hold(mLock);
    std::vector<nsCOMPtr<nsIWebserverUDPSocket>> open;
    for (const auto& socket : mAdded)
      if (std::find(mRemoved.begin(), mRemoved.end(), socket) == mRemoved.end())
        open.push_back(socket);
    return open;
  }

 private:
  ~TestProvider() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<nsIWebserverUDPSocket>> mAdded, mRemoved;
};
NS_IMPL_ISUPPORTS(TestProvider, nsIWebserverUDPProvider)

RefPtr<TestProvider> gProviders[2];
const char* const kContracts[2] = {"@vemto/test/udp-provider-1;1", "@vemto/test/udp-provider-2;1"};
// The two IDs differ only in their last byte, which is enough to register them as separate
// classes.
const nsCID kCids[2] = {
    {0x3a0c1f0e, 0x8a51, 0x4d8e, {0x9a, 0x51, 0x0c, 0x6e, 0x1b, 0x6a, 0x52, 0x01}},
    {0x3a0c1f0e, 0x8a51, 0x4d8e, {0x9a, 0x51, 0x0c, 0x6e, 0x1b, 0x6a, 0x52, 0x02}}};

// The constructor signature has no room for context, so the provider's index is a template
// argument. Each call hands out the existing object from gProviders instead of a new one, which
// lets a test inspect the very instance the table talks to. The provider must therefore be set
// before its contract is used.
template <int N>
nsresult ProviderConstructor(nsISupports*, const nsIID& iid, void** result) {
  return gProviders[N]->QueryInterface(iid, result);
}

// "a.b.c.d:port" or "[v6%scope]:port" of a socket's bound address.
std::string Describe(nsIWebserverUDPSocket* socket) {
  PRNetAddr addr;
  if (NS_FAILED(socket->GetAddress(&addr))) return "?";
  char text[64] = {};
  PR_NetAddrToString(&addr, text, sizeof text);
  std::string bare(text);
  bare = bare.substr(0, bare.find('%'));  // the scope is shown as a number below
  std::string out = addr.raw.family == PR_AF_INET6
                        ? "[" + bare + "%" + std::to_string(addr.ipv6.scope_id) + "]"
                        : bare;
  return out + ":" + std::to_string(PR_ntohs(PR_NetAddrInetPort(&addr)));
}

// SocketAdded calls come from a thread pool in no fixed order, so the texts are sorted before
// comparison. Duplicates are kept, because several group sockets may share one address.
std::vector<std::string> DescribeAll(const std::vector<nsCOMPtr<nsIWebserverUDPSocket>>& sockets) {
  std::vector<std::string> out;
  for (const auto& socket : sockets) out.push_back(Describe(socket));
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test a fresh table, two fresh providers and an echoing listener, and checks after
// each test that the number of receive threads is back where it began.
class UDPProvidersTest : public udptest::ComponentModelTest {
 protected:
  void SetUp() override {
    udptest::ComponentModelTest::SetUp();
    // Taken before the table exists, so the comparison in TearDown covers every socket the table
    // opens.
    mThreadsBefore = udptest::CountReceiveThreads();
    for (int i = 0; i < 2; ++i) gProviders[i] = new TestProvider();
    // Needs the component registry, hence the call to the base SetUp first.
    ASSERT_EQ(NS_OK,
              vemto::core::RegisterConstructor(kCids[0], kContracts[0], ProviderConstructor<0>));
    ASSERT_EQ(NS_OK,
              vemto::core::RegisterConstructor(kCids[1], kContracts[1], ProviderConstructor<1>));
    mListener = new RecordingListener();
    // RoundTrip depends on the echo; without it each call would end in "<no reply>".
    mListener->echo = true;
    mTable = std::make_unique<nsWebserverUDPProviders>(mListener);
  }
  void TearDown() override {
    // The table goes first, since its sockets must be closed before threads are counted. The
    // providers are released next, and the component model is shut down last, when the fixture no
    // longer holds objects that were used with it.
    mTable.reset();
    EXPECT_EQ(mThreadsBefore, udptest::CountReceiveThreads()) << "a receive thread was left";
    for (auto& provider : gProviders) provider = nullptr;
    udptest::ComponentModelTest::TearDown();
  }

  // The index is that of the real loopback interface, so link-local addresses get a scope that can
  // be bound. Status 1 is an adapter that gets sockets; the adapter-change test passes 2 for one
  // that is down.
  static vemto::FakeSystemAdapter Loopback(std::vector<std::string> addresses, int32_t status = 1) {
    return {"lo", udptest::LoopbackIndex(), status, std::move(addresses)};
  }
  // Writes the preference "<entry>.multicast-addrs", for example
  // "test.udp.groups.multicast-addrs". The tests set it before Start. A failed ASSERT here leaves
  // only this helper, not the calling test.
  static void SetGroups(const char* entry, const char* groups) {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
    ASSERT_TRUE(prefs);
    ASSERT_EQ(NS_OK, prefs->SetCharPref((std::string(entry) + ".multicast-addrs").c_str(), groups));
  }
  // The restart callback only records the delay it is given. Nothing is restarted, so a test can
  // check the request without further sockets appearing. The callback captures the fixture, which
  // therefore has to outlive the table.
  nsresult Start(const char* entry, int provider, uint16_t port = kPort) {
    return mTable->StartProvider(nsDependentCString(entry),
                                 nsDependentCString(kContracts[provider]), port,
                                 [this](uint32_t delay) { mRestarts.push_back(delay); });
  }
  // Waits for an exact number of open sockets. It returns at once if the count already matches, so
  // it cannot detect one socket being replaced by another.
  static bool WaitForOpen(int provider, size_t count) {
    return vemto::test::RunMainLoopUntil(
        [&] { return gProviders[provider]->Open().size() == count; }, kHangGuardMs);
  }
  // Sends from a peer on `from` to host:port and returns the echo.
  std::string RoundTrip(const char* from, const char* host, uint16_t port, const std::string& data,
                        const char* multicastIf = nullptr) {
    // The new peer has its own port, so the reply it reads can only be meant for this call.
    Peer peer(from);
    if (multicastIf) peer.SetMulticastInterface(multicastIf);
    // Earlier deliveries stay in the list, so arrival is detected by growth. The listener writes
    // the echo in the same call that records the delivery, so the reply is read only after that.
    // Each kind of failure returns its own text, which then appears in the failed comparison.
    size_t before = mListener->deliveries.size();
    if (!peer.SendTo(host, port, data)) return "<send failed>";
    if (!vemto::test::RunMainLoopUntil([&] { return mListener->deliveries.size() > before; },
                                       kHangGuardMs))
      return "<not delivered>";
    return peer.Receive().value_or("<no reply>");
  }

  int mThreadsBefore = 0;
  RefPtr<RecordingListener> mListener;
  std::unique_ptr<nsWebserverUDPProviders> mTable;
  std::vector<uint32_t> mRestarts;
};

// Builds the expected text in the same form as Describe, including the numeric scope.
std::string LinkLocalSocket(uint16_t port) {
  return "[" + std::string(udptest::kLinkLocal) + "%" + std::to_string(udptest::LoopbackIndex()) +
         "]:" + std::to_string(port);
}

TEST_F(UDPProvidersTest, PlainSocketsOnEachEligibleAddressReceiveAndReply) {
  UDP_REQUIRE_NAMESPACE();
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters(
                       {Loopback({"127.0.0.1", udptest::kAddressA, "::1", udptest::kLinkLocal})}));
  ASSERT_EQ(NS_OK, Start("test.udp.plain", 0));
  ASSERT_TRUE(WaitForOpen(0, 2));
  // 127.0.0.0/8 and IPv6 outside fe80::/10 get none.
  EXPECT_EQ((std::vector<std::string>{std::string(udptest::kAddressA) + ":47100",
                                      LinkLocalSocket(kPort)}),
            DescribeAll(gProviders[0]->Open()));
  // Peer and server socket share the address here and differ only in port.
  EXPECT_EQ("echo:four", RoundTrip(udptest::kAddressA, udptest::kAddressA, kPort, "four"));
  EXPECT_EQ("echo:six", RoundTrip(udptest::kLinkLocal, udptest::kLinkLocal, kPort, "six"));

  nsCString entry;
  nsCOMPtr<nsIWebserverUDPProvider> provider;
  // The lookup by port must yield both the entry name and the provider object created through the
  // contract.
  ASSERT_TRUE(mTable->FindProvider(kPort, entry, getter_AddRefs(provider)));
  EXPECT_STREQ("test.udp.plain", entry.get());
  EXPECT_EQ(static_cast<nsIWebserverUDPProvider*>(gProviders[0]), provider.get());
}

TEST_F(UDPProvidersTest, EachAddressJoinsEveryGroupOfItsFamily) {
  UDP_REQUIRE_NAMESPACE();
  // Blanks, a tab and a line end surround the entries, and the start below must accept them.
  SetGroups("test.udp.groups", " 239.1.2.3 ,\t239.1.2.4\r\n");
  ASSERT_EQ(NS_OK,
            vemto::ReplaceSystemAdapters({Loopback({udptest::kAddressA, udptest::kLinkLocal})}));
  ASSERT_EQ(NS_OK, Start("test.udp.groups", 0));
  // Two group sockets on the IPv4 address; the IPv6 address, with no group
  // of its family, gets a plain one.
  ASSERT_TRUE(WaitForOpen(0, 3));
  // Both group sockets are bound to the interface address, not to the group, so the same text is
  // expected twice. '1' sorts before '[', which puts the IPv6 socket last.
  const std::string a = std::string(udptest::kAddressA) + ":47100";
  EXPECT_EQ((std::vector<std::string>{a, a, LinkLocalSocket(kPort)}),
            DescribeAll(gProviders[0]->Open()));
  for (const char* group : {"239.1.2.3", "239.1.2.4"})
    EXPECT_EQ(std::string("echo:") + group,
              RoundTrip(udptest::kAddressB, group, kPort, group, udptest::kAddressA));
}

TEST_F(UDPProvidersTest, ABadGroupListFailsTheStartAndALaterStartSucceeds) {
  UDP_REQUIRE_NAMESPACE();
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({Loopback({udptest::kAddressA})}));
  // In order: an empty entry in the middle, one at the end, one at the start, a host name, an
  // address with a port, and an incomplete address.
  const char* const badLists[] = {"239.1.2.3,,239.1.2.4", "239.1.2.3,",      ",239.1.2.3",
                                  "group.example",        "239.1.2.3:47100", "1.2"};
  for (const char* groups : badLists) {
    SetGroups("test.udp.bad", groups);
    EXPECT_EQ(NS_ERROR_FAILURE, Start("test.udp.bad", 0)) << groups;
    // A failed start must not keep the port, or the valid start further down would be refused as a
    // second user of it.
    EXPECT_FALSE(mTable->HasPort(kPort)) << groups;
  }
  EXPECT_EQ(mThreadsBefore, udptest::CountReceiveThreads()) << "a failed start opened sockets";

  SetGroups("test.udp.bad", "239.1.2.3");
  ASSERT_EQ(NS_OK, Start("test.udp.bad", 0));
  ASSERT_TRUE(WaitForOpen(0, 1));
  EXPECT_TRUE(gProviders[0]->Removed().empty());
}

TEST_F(UDPProvidersTest, ASecondProviderOnTheSamePortIsRefused) {
  UDP_REQUIRE_NAMESPACE();
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({Loopback({udptest::kAddressA})}));
  ASSERT_EQ(NS_OK, Start("test.udp.first", 0));
  ASSERT_TRUE(WaitForOpen(0, 1));
  // Entry and contract both differ from the first provider's; the shared port alone causes the
  // refusal.
  EXPECT_EQ(NS_ERROR_FAILURE, Start("test.udp.second", 1));
  // The refused start left no record under this name, so there is nothing to stop.
  EXPECT_EQ(NS_ERROR_FAILURE, mTable->StopProvider("test.udp.second"_ns));
  // The first provider keeps its port and its sockets.
  EXPECT_TRUE(gProviders[0]->Removed().empty());
  EXPECT_EQ("echo:still", RoundTrip(udptest::kAddressB, udptest::kAddressA, kPort, "still"));

  // Copied before the stop, because the sockets leave Open() once they are reported as removed.
  auto open = gProviders[0]->Open();
  ASSERT_EQ(NS_OK, mTable->StopProvider("test.udp.first"_ns));
  EXPECT_EQ(DescribeAll(open), DescribeAll(gProviders[0]->Removed()));
  // Checked without waiting: StopProvider must have ended the receive threads by the time it
  // returns.
  EXPECT_EQ(mThreadsBefore, udptest::CountReceiveThreads());
  // Now the port is free for the other one.
  ASSERT_EQ(NS_OK, Start("test.udp.second", 1));
  ASSERT_TRUE(WaitForOpen(1, 1));
}

TEST_F(UDPProvidersTest, AdapterChangesRebuildTheAdaptersSockets) {
  UDP_REQUIRE_NAMESPACE();
  // Down at start: no socket.
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({Loopback({udptest::kAddressA}, 2)}));
  ASSERT_EQ(NS_OK, Start("test.udp.follow", 0));
  // A different port lets both records exist together, so each later change has to reach two of
  // them.
  ASSERT_EQ(NS_OK, Start("test.udp.other", 1, kPort + 1));
  // The record claims its port although the adapter is down and no socket is open.
  EXPECT_TRUE(mTable->HasPort(kPort));

  // Coming up: built from the addresses it reports, for every record, once.
  vemto::FakeSystemAdapter up = Loopback({udptest::kAddressA});
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({up}));
  ASSERT_EQ(NS_OK, vemto::NotifySystemAdapterChange(up, vemto::SystemAdapterChange::Modified));
  ASSERT_TRUE(WaitForOpen(0, 1));
  ASSERT_TRUE(WaitForOpen(1, 1));
  EXPECT_EQ("echo:up", RoundTrip(udptest::kAddressB, udptest::kAddressA, kPort, "up"));

  // A new address: the old socket goes, a socket on the new one comes.
  vemto::FakeSystemAdapter moved = Loopback({udptest::kAddressB});
  ASSERT_EQ(NS_OK, vemto::NotifySystemAdapterChange(moved, vemto::SystemAdapterChange::Modified));
  // Waiting for one open socket would succeed at once because of the old one. The total of added
  // sockets goes from 1 to 2 only when the new one has been reported.
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return gProviders[0]->Added().size() == 2; },
                                            kHangGuardMs));
  EXPECT_EQ(std::vector<std::string>{std::string(udptest::kAddressA) + ":47100"},
            DescribeAll(gProviders[0]->Removed()));
  EXPECT_EQ(std::vector<std::string>{std::string(udptest::kAddressB) + ":47100"},
            DescribeAll(gProviders[0]->Open()));
  // A second rebuild for the same change would have removed the new socket too and made this 2.
  EXPECT_EQ(1u, gProviders[1]->Removed().size()) << "each record rebuilt once per change";
  EXPECT_EQ("echo:moved", RoundTrip(udptest::kAddressA, udptest::kAddressB, kPort, "moved"));

  // An address the system does not have: the rebuild fails and each
  // provider is restarted later.
  vemto::FakeSystemAdapter stale = Loopback({"10.77.9.9"});
  ASSERT_EQ(NS_OK, vemto::NotifySystemAdapterChange(stale, vemto::SystemAdapterChange::Modified));
  EXPECT_EQ((std::vector<uint32_t>{2000, 2000}), mRestarts);

  // Removed: its sockets close.
  ASSERT_EQ(NS_OK, vemto::NotifySystemAdapterChange(moved, vemto::SystemAdapterChange::Removed));
  EXPECT_TRUE(gProviders[0]->Open().empty());
  EXPECT_TRUE(gProviders[1]->Open().empty());
  EXPECT_EQ(mThreadsBefore, udptest::CountReceiveThreads());
}

TEST_F(UDPProvidersTest, ShutdownClosesEverythingAndStopsFollowingAdapters) {
  UDP_REQUIRE_NAMESPACE();
  vemto::FakeSystemAdapter lo = Loopback({udptest::kAddressA, udptest::kLinkLocal});
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({lo}));
  ASSERT_EQ(NS_OK, Start("test.udp.end", 0));
  ASSERT_TRUE(WaitForOpen(0, 2));
  // Nothing waits for this provider's sockets, so Shutdown may run before they have been reported.
  ASSERT_EQ(NS_OK, Start("test.udp.end2", 1, kPort + 1));
  // This reference keeps the listener alive past Shutdown, so the registry can still be asked
  // about it.
  nsCOMPtr<nsISystemAdapterListener> registered = mTable->RegisteredAdapterListener();
  ASSERT_TRUE(registered);
  EXPECT_TRUE(vemto::IsSystemAdapterListenerRegistered(registered));
  mTable->Shutdown();
  EXPECT_FALSE(vemto::IsSystemAdapterListenerRegistered(registered));
  EXPECT_FALSE(nsCOMPtr<nsISystemAdapterListener>(mTable->RegisteredAdapterListener()));
  EXPECT_EQ(2u, gProviders[0]->Removed().size());
  EXPECT_EQ(mThreadsBefore, udptest::CountReceiveThreads());
  EXPECT_FALSE(mTable->HasPort(kPort));
  // A late change reaches nobody, even after the table is gone.
  mTable.reset();
  ASSERT_EQ(NS_OK, vemto::NotifySystemAdapterChange(lo, vemto::SystemAdapterChange::Modified));
  // The count stays at the two sockets from the start; a reaction to the change would have added
  // more.
  EXPECT_EQ(2u, gProviders[0]->Added().size());
}

}  // namespace
