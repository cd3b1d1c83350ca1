// A local-only listener is bound to the loopback address: a client that
// reaches this host through another of its addresses, as one on the
// network does, finds nothing listening there. The program runs in a
// private network namespace whose loopback interface also carries such an
// address, so no interface of the machine is involved.
#include <gtest/gtest.h>

#include <string>

#include "ServerTestSupport.h"
#include "vemto/SystemManagerTesting.h"

namespace servertest {
namespace {

// An address of this host that is not a loopback address.
constexpr const char* kOtherAddress = "fd00:77::1";

bool gHaveNamespace = false;
std::string gWhyNot;

// Entered before any test runs, while the process still has one thread.
class NamespaceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gHaveNamespace =
        vemto::EnterPrivateNetworkNamespace({std::string(kOtherAddress) + "/64"}, &gWhyNot);
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

using ServerLocalOnlyTest = ServerTest;

TEST_F(ServerLocalOnlyTest, ALocalOnlyListenerRefusesClientsOfOtherAddresses) {
  if (!gHaveNamespace) GTEST_SKIP() << gWhyNot;
  const uint16_t port = ReservePort();
  SetProvider(port, true);
  AddEntry(kProviderName);
  ASSERT_EQ(NS_OK, mServer->SetIsStarted(true));
  struct Case {
    bool localOnly;
    bool otherServed;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.localOnly ? "local-only" : "open to every address");
    SetBool(std::string(kProviderName) + ".local-only", c.localOnly);
    Advance(2000);
    ASSERT_TRUE(WaitUntil([&] { return IsListening(port); }));
    Client other = ConnectTo(kOtherAddress, port);
    EXPECT_EQ(c.otherServed, other != nullptr);
    if (!other) continue;
    ASSERT_EQ("ok", Ask(other.get(), "busy"));
    const int index = LoggedConnectionOf(other.get());
    ASSERT_GE(index, 0);
    nsCString peer;
    {
      std::lock_guard<std::mutex> guard(Log().lock);
      Log().transports[size_t(index)]->GetHost(peer);
    }
    EXPECT_STREQ(kOtherAddress, peer.get()) << "the client was not a loopback one";
  }
}

}  // namespace
}  // namespace servertest
