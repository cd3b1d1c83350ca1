// The system manager against the interfaces of a private network namespace
// (its loopback with addresses the test adds) and against scripted adapters.
#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIArray.h"
#include "nsISupportsImpl.h"
#include "nsISystemAdapterAddress.h"
#include "nsISystemAdapterIP.h"
#include "nsISystemAdapterListener.h"
#include "nsISystemIPv4Address.h"
#include "nsISystemIPv6Address.h"
#include "nsISystemManager.h"
#include "nsISystemNetAddress.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/SystemManagerTesting.h"
#include "vemto/TestMainLoop.h"

namespace {

// Given to the loopback with prefix lengths; the first test looks for the same addresses without
// them, as the adapters report the bare text form.
const std::vector<std::string> kNamespaceAddresses = {"10.77.0.1/24", "fe80::77/64"};

// Receives the reason when the namespace cannot be entered, and becomes the message of the skipped
// test.
std::string gNoNamespace;
bool gHaveNamespace = false;

// Entered before any test runs, while the process has one thread.
class NamespaceEnvironment : public ::testing::Environment {
 public:
  // Records the outcome and does not assert, so a system that refuses the namespace skips the one
  // test that needs it and the scripted ones still run.
  void SetUp() override {
    gHaveNamespace = vemto::EnterPrivateNetworkNamespace(kNamespaceAddresses, &gNoNamespace);
  }
};
// The initializer of this constant is what registers the environment, during static initialization
// and so before the tests start. GoogleTest owns the object from then on; it must not be deleted
// here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

// A plain copy of what one adapter reports, so tests can compare values without holding
// interfaces. addresses and kinds run in parallel: kinds[i] belongs to addresses[i].
struct AdapterView {
  std::string name;
  int32_t status = 0;
  uint32_t index = 0;
  std::vector<std::string> addresses;  // text forms
  std::vector<uint16_t> kinds;
};

// Reads one adapter through its interface into a view, in the order the adapter lists its
// addresses. Problems are reported with EXPECT and the rest is still filled in, so a failed call
// leaves a default value beside a recorded failure.
AdapterView Describe(nsISystemAdapterIP* adapter) {
  AdapterView view;
  nsString name;
  EXPECT_EQ(NS_OK, adapter->GetName(name));
  view.name = NS_ConvertUTF16toUTF8(name).get();
  EXPECT_EQ(NS_OK, adapter->GetOperStatus(&view.status));
  EXPECT_EQ(NS_OK, adapter->GetInterfaceIndex(&view.index));
  nsCOMPtr<nsIArray> addresses;
  EXPECT_EQ(NS_OK, adapter->GetAddresses(getter_AddRefs(addresses)));
  uint32_t length = 0;
  if (addresses) addresses->GetLength(&length);
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsISystemAdapterAddress> entry;
    EXPECT_EQ(NS_OK, addresses->QueryElementAt(i, NS_GET_IID(nsISystemAdapterAddress),
                                               getter_AddRefs(entry)));
    if (!entry) continue;
    nsCOMPtr<nsISupports> value;
    EXPECT_EQ(NS_OK, entry->GetAddress(getter_AddRefs(value)));
    // The entry hands out a bare nsISupports; asking it for the common address interface gives the
    // text form without knowing the family.
    nsCOMPtr<nsISystemNetAddress> net = do_QueryInterface(value);
    EXPECT_TRUE(net) << "every address value answers nsISystemNetAddress";
    // Leaves the entry out of both vectors, since a text without its kind would shift the later
    // pairs.
    if (!net) continue;
    nsCString text;
    EXPECT_EQ(NS_OK, net->GetTextForm(text));
    view.addresses.emplace_back(text.get());
    uint16_t kind = 0;
    EXPECT_EQ(NS_OK, entry->GetKind(&kind));
    view.kinds.push_back(kind);
  }
  return view;
}

// Goes through the service on each call, so the result reflects the adapters in force at that
// moment. The manager's order is kept, which lets tests index the result. If the service is absent
// the list is empty and a failure has been recorded.
std::vector<AdapterView> ListAdapters() {
  nsCOMPtr<nsISystemManager> manager = do_GetService("@vemto/system/systemmanager;1");
  EXPECT_TRUE(manager);
  std::vector<AdapterView> views;
  if (!manager) return views;
  nsCOMPtr<nsIArray> adapters;
  EXPECT_EQ(NS_OK,
            manager->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterIP), getter_AddRefs(adapters)));
  uint32_t length = 0;
  if (adapters) adapters->GetLength(&length);
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsISystemAdapterIP> adapter;
    EXPECT_EQ(NS_OK,
              adapters->QueryElementAt(i, NS_GET_IID(nsISystemAdapterIP), getter_AddRefs(adapter)));
    if (adapter) views.push_back(Describe(adapter));
  }
  return views;
}

class RecordingListener final : public nsISystemAdapterListener {
 public:
  // Counting is thread-safe because a test sends notifications from a second thread, where the
  // listener's count might be touched.
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD OnAdapterAdded(nsISystemAdapter* a) override { return Record("added", a); }
  NS_IMETHOD OnAdapterRemoved(nsISystemAdapter* a) override { return Record("removed", a); }
  NS_IMETHOD OnAdapterModified(nsISystemAdapter* a) override { return Record("modified", a); }

  std::vector<std::string> events;  // "<what> <name>", touched on main only
  // Atomic because it is written on the very thread that should not have called. Record notes the
  // fact here and the test checks it once the other thread is done.
  std::atomic<bool> offMainThread{false};

 private:
  ~RecordingListener() = default;
  // Turns each callback into one string such as "added eth9", so a test can compare kind, adapter
  // and order of the notifications in one step.
  nsresult Record(const char* what, nsISystemAdapter* adapter) {
    if (!NS_IsMainThread()) offMainThread = true;
    nsString name;
    adapter->GetName(name);
    events.push_back(std::string(what) + " " + NS_ConvertUTF16toUTF8(name).get());
    return NS_OK;
  }
};
NS_IMPL_ISUPPORTS(RecordingListener, nsISystemAdapterListener)

class SystemManagerTest : public ::testing::Test {
 protected:
  // The core is started and shut down around each test. Listeners and scripted adapters do not
  // outlive a shutdown, as the last test shows, so a test may leave its scripted adapters in
  // place.
  void SetUp() override { ASSERT_EQ(NS_OK, vemto::core::Startup()); }
  void TearDown() override { vemto::core::Shutdown(); }
};

TEST_F(SystemManagerTest, ListsTheNamespaceInterfacesWithStatusIndexAndAddresses) {
  if (!gHaveNamespace) GTEST_SKIP() << gNoNamespace;
  std::vector<AdapterView> adapters = ListAdapters();
  ASSERT_EQ(1u, adapters.size()) << "a fresh network namespace has only its loopback";
  const AdapterView& lo = adapters[0];
  EXPECT_EQ("lo", lo.name);
  EXPECT_EQ(nsISystemAdapterIP::IfOperStatusUp, lo.status);
  // The process itself is in the namespace, so the system call and the manager speak of the same
  // loopback.
  EXPECT_EQ(if_nametoindex("lo"), lo.index);
  // IPv4 first, each family in the system's order, with their kinds.
  struct Expected {
    const char* text;
    uint16_t kind;
  };
  const std::vector<Expected> expected = {
      {"127.0.0.1", nsISystemAdapterAddress::KIND_IPV4},
      {"10.77.0.1", nsISystemAdapterAddress::KIND_IPV4},
      {"::1", nsISystemAdapterAddress::KIND_IPV6_HOST},
      {"fe80::77", nsISystemAdapterAddress::KIND_IPV6_LINK_LOCAL},
  };
  // Searches by text and does not compare positions, so further addresses on the loopback would do
  // no harm. The distance from the start then picks the matching kind.
  for (const auto& want : expected) {
    auto at = std::find(lo.addresses.begin(), lo.addresses.end(), want.text);
    ASSERT_NE(lo.addresses.end(), at) << want.text;
    EXPECT_EQ(want.kind, lo.kinds[size_t(at - lo.addresses.begin())]) << want.text;
  }
  // Finds the first address with a colon, then requires one in each address after it. With two
  // IPv4 entries ahead of two IPv6 ones it stops at index 2; an IPv4 entry at index 3 would fail
  // the check.
  auto firstV6 = std::find_if(lo.addresses.begin(), lo.addresses.end(), [](const std::string& a) {
    return a.find(':') != std::string::npos;
  });
  EXPECT_TRUE(std::all_of(firstV6, lo.addresses.end(),
                          [](const std::string& a) { return a.find(':') != std::string::npos; }));
}

TEST_F(SystemManagerTest, ScriptedAdaptersReplaceTheSystemOnesUntilRestored) {
  // The IPv6 address is given first and the IPv4 one carries a prefix length; the list read back
  // must have IPv4 first and no prefix. The second adapter covers an empty address list.
  ASSERT_EQ(NS_OK,
            vemto::ReplaceSystemAdapters({
                {"eth9", 42, nsISystemAdapterIP::IfOperStatusDown, {"fe80::1:2", "192.168.7.9/24"}},
                {"wlan9", 43, nsISystemAdapterIP::IfOperStatusUp, {}},
            }));
  std::vector<AdapterView> adapters = ListAdapters();
  ASSERT_EQ(2u, adapters.size());
  EXPECT_EQ("eth9", adapters[0].name);
  EXPECT_EQ(42u, adapters[0].index);
  EXPECT_EQ(nsISystemAdapterIP::IfOperStatusDown, adapters[0].status);
  EXPECT_EQ((std::vector<std::string>{"192.168.7.9", "fe80::1:2"}), adapters[0].addresses);
  EXPECT_EQ("wlan9", adapters[1].name);
  EXPECT_TRUE(adapters[1].addresses.empty());

  // A bad address refuses the whole list and keeps the previous one.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, vemto::ReplaceSystemAdapters({{"x", 1, 1, {"host.example"}}}));
  EXPECT_EQ(2u, ListAdapters().size());

  vemto::RestoreSystemAdapters();
  // Checks for absence only, because the real adapters depend on the machine when the namespace
  // could not be entered.
  for (const auto& adapter : ListAdapters()) EXPECT_NE("eth9", adapter.name);
}

TEST_F(SystemManagerTest, AddressValuesAnswerTheirOwnFamilyWithBytesInNetworkOrder) {
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({{"eth9", 3, 1, {"192.168.7.9", "fe80::a:b"}}}));
  nsCOMPtr<nsISystemManager> manager = do_GetService("@vemto/system/systemmanager;1");
  ASSERT_TRUE(manager);
  // A refresh must keep the scripted list: the adapter taken at index 0 below is still expected to
  // be the scripted one.
  EXPECT_EQ(NS_OK, manager->RefreshAdapters(NS_GET_IID(nsISystemAdapterIP)));
  nsCOMPtr<nsIArray> adapters;
  ASSERT_EQ(NS_OK,
            manager->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterIP), getter_AddRefs(adapters)));
  nsCOMPtr<nsISystemAdapterIP> adapter;
  ASSERT_EQ(NS_OK,
            adapters->QueryElementAt(0, NS_GET_IID(nsISystemAdapterIP), getter_AddRefs(adapter)));
  nsCOMPtr<nsIArray> addresses;
  ASSERT_EQ(NS_OK, adapter->GetAddresses(getter_AddRefs(addresses)));

  // Returns the value as a bare nsISupports, so that the queries below decide which family it
  // answers to; null if the entry could not be read.
  auto valueAt = [&](uint32_t index) {
    nsCOMPtr<nsISystemAdapterAddress> entry;
    EXPECT_EQ(NS_OK, addresses->QueryElementAt(index, NS_GET_IID(nsISystemAdapterAddress),
                                               getter_AddRefs(entry)));
    nsCOMPtr<nsISupports> value;
    if (entry) entry->GetAddress(getter_AddRefs(value));
    return value;
  };

  nsCOMPtr<nsISupports> first = valueAt(0);
  nsCOMPtr<nsISystemIPv4Address> v4 = do_QueryInterface(first);
  ASSERT_TRUE(v4);
  // A value must refuse the other family's interface, otherwise callers could not tell the
  // families apart by querying.
  EXPECT_FALSE(nsCOMPtr<nsISystemIPv6Address>(do_QueryInterface(first)));
  uint8_t octets[4] = {};
  v4->GetOctet1(&octets[0]);
  v4->GetOctet2(&octets[1]);
  v4->GetOctet3(&octets[2]);
  v4->GetOctet4(&octets[3]);
  EXPECT_EQ((std::vector<uint8_t>{192, 168, 7, 9}), std::vector<uint8_t>(octets, octets + 4));

  nsCOMPtr<nsISupports> second = valueAt(1);
  nsCOMPtr<nsISystemIPv6Address> v6 = do_QueryInterface(second);
  ASSERT_TRUE(v6);
  EXPECT_FALSE(nsCOMPtr<nsISystemIPv4Address>(do_QueryInterface(second)));
  // The last two groups of the address are a and b, each 16 bits with the high byte first. They
  // fill bytes 12 to 15 as 00 0a 00 0b, so byte 13 is 0x0a and byte 15 is 0x0b.
  uint8_t b0 = 0, b1 = 0, b13 = 0, b15 = 0;
  v6->GetByte0(&b0);
  v6->GetByte1(&b1);
  v6->GetByte13(&b13);
  v6->GetByte15(&b15);
  EXPECT_EQ(0xfe, b0);
  EXPECT_EQ(0x80, b1);
  EXPECT_EQ(0x0a, b13);
  EXPECT_EQ(0x0b, b15);

  nsCOMPtr<nsISystemNetAddress> raw = do_QueryInterface(second);
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
  ASSERT_EQ(NS_OK, raw->GetRawBytes(&length, &bytes));
  ASSERT_EQ(16u, length);
  EXPECT_EQ(0xfe, bytes[0]);
  EXPECT_EQ(0x0b, bytes[15]);
  // The byte array is allocated for the caller, who has to release it with NS_Free.
  NS_Free(bytes);

  nsCOMPtr<nsIArray> none;
  // The manager's own interface is not an adapter interface. The request is refused, and the out
  // parameter must stay null.
  EXPECT_EQ(NS_ERROR_NO_INTERFACE,
            manager->GetAdaptersByIId(NS_GET_IID(nsISystemManager), getter_AddRefs(none)));
  EXPECT_FALSE(none);
}

TEST_F(SystemManagerTest, ListenersAreNotifiedOnTheMainThreadUntilRemoved) {
  nsCOMPtr<nsISystemManager> manager = do_GetService("@vemto/system/systemmanager;1");
  ASSERT_TRUE(manager);
  RefPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(NS_OK, manager->AddAdapterListener(listener));
  // A second registration keeps one: each change is told once.
  ASSERT_EQ(NS_OK, manager->AddAdapterListener(listener));
  EXPECT_TRUE(vemto::IsSystemAdapterListenerRegistered(listener));

  const vemto::FakeSystemAdapter eth{"eth9", 9, 1, {"10.1.1.1"}};
  ASSERT_EQ(NS_OK, vemto::NotifySystemAdapterChange(eth, vemto::SystemAdapterChange::Added));
  // From another thread the notification is posted to the main thread.
  std::thread other([&] {
    EXPECT_EQ(NS_OK, vemto::NotifySystemAdapterChange(eth, vemto::SystemAdapterChange::Modified));
    EXPECT_EQ(NS_OK, vemto::NotifySystemAdapterChange(eth, vemto::SystemAdapterChange::Removed));
  });
  // Joined before the main loop runs, so both calls must return without waiting for delivery; if
  // they waited for the main thread, this would never finish.
  other.join();
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return listener->events.size() >= 3; }, 10000));
  // One event for each change although the listener was added twice, and in the order sent, across
  // the two sending threads.
  EXPECT_EQ((std::vector<std::string>{"added eth9", "modified eth9", "removed eth9"}),
            listener->events);
  EXPECT_FALSE(listener->offMainThread);

  ASSERT_EQ(NS_OK, manager->RemoveAdapterListener(listener));
  EXPECT_FALSE(vemto::IsSystemAdapterListenerRegistered(listener));
  // The first removal took the registration away despite the two additions, so a second one finds
  // nothing and fails.
  EXPECT_EQ(NS_ERROR_FAILURE, manager->RemoveAdapterListener(listener));
  ASSERT_EQ(NS_OK, vemto::NotifySystemAdapterChange(eth, vemto::SystemAdapterChange::Modified));
  EXPECT_EQ(3u, listener->events.size());
}

TEST_F(SystemManagerTest, ShutdownDropsListenersAndScriptedAdapters) {
  RefPtr<RecordingListener> listener = new RecordingListener();
  {
    nsCOMPtr<nsISystemManager> manager = do_GetService("@vemto/system/systemmanager;1");
    ASSERT_TRUE(manager);
    ASSERT_EQ(NS_OK, manager->AddAdapterListener(listener));
  }
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({{"eth9", 9, 1, {}}}));
  vemto::core::Shutdown();
  // Needed to look at the state after a restart, and it leaves the core running for the Shutdown
  // in TearDown.
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  // The test still holds the listener, so its pointer remains valid to ask about after the
  // restart.
  EXPECT_FALSE(vemto::IsSystemAdapterListenerRegistered(listener));
  for (const auto& adapter : ListAdapters()) EXPECT_NE("eth9", adapter.name);
}

}  // namespace
