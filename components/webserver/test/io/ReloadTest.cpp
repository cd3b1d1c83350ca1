// Rebuilds of the mount tree on the main loop in virtual time: requests are
// merged, a change during a rebuild makes one more, variables are followed,
// a failed scheduling does not stop later rebuilds, and unmounts last until
// their guard goes.
#include <gtest/gtest.h>

#include <functional>

#include "IoManagerTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsITimer.h"
#include "nsThreadUtils.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"

namespace {

constexpr int64_t kStart = 1600000000000000;  // microseconds

class CountingListener final : public nsIWebserverIOManagerListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnMountPointsChanged(nsIWebserverIOManager*) override {
    ++count;
    if (onChange) onChange(count);
    return NS_OK;
  }
  int count = 0;
  std::function<void(int)> onChange;

 private:
  ~CountingListener() = default;
};
NS_IMPL_ISUPPORTS(CountingListener, nsIWebserverIOManagerListener)

// Timers by contract, refused while a test asks for it.
bool gRefuseTimers = false;
nsresult TimerConstructor(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  if (gRefuseTimers) return NS_ERROR_OUT_OF_MEMORY;
  const nsCID timerCID = NS_TIMER_CID;
  return CallCreateInstance(timerCID, aOuter, aIID, aResult);
}

class ReloadTest : public IoManagerTest {
 protected:
  void SetUp() override {
    IoManagerTest::SetUp();
    vemto::clock::UseVirtualTime(kStart);
  }
  void TearDown() override {
    gRefuseTimers = false;
    vemto::clock::UseRealTime();
    IoManagerTest::TearDown();
  }

  void StartListening() {
    ASSERT_TRUE(Start());
    mListener = new CountingListener();
    ASSERT_EQ(NS_OK, mManager->AddChangeListener(mListener, false));
  }
  // Moves the clock and runs what became due on the main thread.
  void Wait(int64_t ms) {
    vemto::clock::Advance(ms);
    ASSERT_EQ(NS_OK, NS_ProcessPendingEvents(nullptr));
  }

  RefPtr<CountingListener> mListener;
};

TEST_F(ReloadTest, ABurstOfChangesRebuildsOnce) {
  SetRecord("web", FileRecord("w", "/"));
  StartListening();
  SetPref("vemto.webserver.io.mount-points.web.priority", 1);
  SetPref("vemto.webserver.io.mount-points.web.priority", 2);
  Wait(nsWebserverIOManager::kReloadDelayMs - 1);
  EXPECT_EQ(0, mListener->count);
  Wait(1);
  EXPECT_EQ(1, mListener->count);
  Wait(10 * nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(1, mListener->count);
}

TEST_F(ReloadTest, AChangeDuringARebuildMakesExactlyOneMore) {
  SetRecord("web", FileRecord("w", "/"));
  StartListening();
  mListener->onChange = [this](int count) {
    if (count == 1) SetPref("vemto.webserver.io.mount-points.web.priority", 7);
  };
  mManager->RequestReload();
  Wait(nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(2, mListener->count);
  Wait(10 * nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(2, mListener->count);
}

TEST_F(ReloadTest, VariablesAreFollowed) {
  SetPref("accounts.alice", true);
  SetRecord("users", FileRecord("u", "/users/<accounts.>/"));
  SetRecord("shows", FileRecord("s", "/shows/<show-list>/"));
  StartListening();
  EXPECT_EQ((std::vector<std::string>{"/users/alice/"}), MountPoints());

  struct Step {
    const char* what;
    std::string pref;
    PrefValue value;
    std::vector<std::string> expected;
  };
  const Step kSteps[] = {
      {"a new account", "accounts.carol", true, {"/users/alice/", "/users/carol/"}},
      {"the list made",
       "show-list",
       std::string(R"(["a"])"),
       {"/shows/a/", "/users/alice/", "/users/carol/"}},
      {"a new list value",
       "show-list",
       std::string(R"(["a","b"])"),
       {"/shows/a/", "/shows/b/", "/users/alice/", "/users/carol/"}},
  };
  int rebuilds = 0;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    SetPref(step.pref, step.value);
    Wait(nsWebserverIOManager::kReloadDelayMs);
    EXPECT_EQ(++rebuilds, mListener->count);
    std::vector<std::string> mounted = MountPoints();
    std::sort(mounted.begin(), mounted.end());
    EXPECT_EQ(step.expected, mounted);
  }
}

TEST_F(ReloadTest, AFailedSchedulingLeavesTheNextRequestToRebuild) {
  const nsCID standInCID = {
      0x3c9e1a44, 0x7d21, 0x4b0f, {0x8e, 0x55, 0x10, 0x2a, 0x6b, 0x3c, 0x9d, 0x01}};
  ASSERT_EQ(NS_OK,
            vemto::core::RegisterConstructor(standInCID, "@mozilla.org/timer;1", TimerConstructor));
  SetRecord("web", FileRecord("w", "/"));
  StartListening();
  gRefuseTimers = true;
  mManager->RequestReload();
  gRefuseTimers = false;
  Wait(10 * nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(0, mListener->count);
  mManager->RequestReload();
  Wait(nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(1, mListener->count);
}

TEST_F(ReloadTest, UnmountsLastUntilTheirGuardGoes) {
  SetRecord("a", FileRecord("a", "/a/"));
  SetRecord("ab", FileRecord("ab", "/a/b/"));
  SetRecord("c", FileRecord("c", "/c/"));
  StartListening();
  const std::vector<std::string> all{"/a/", "/a/b/", "/c/"};
  auto sorted = [this] {
    std::vector<std::string> mounted = MountPoints();
    std::sort(mounted.begin(), mounted.end());
    return mounted;
  };
  ASSERT_EQ(all, sorted());

  nsCString specA("file://");
  specA.Append(PathOf("a/").c_str());
  nsCOMPtr<nsISupports> first;
  ASSERT_EQ(NS_OK, mManager->UmountPathAndSpec(u"/a/"_ns, specA, getter_AddRefs(first)));
  ASSERT_TRUE(first);
  // The node of "/a/" still leads to "/a/b/": it stays with it.
  EXPECT_EQ((std::vector<std::string>{"/a/b/", "/c/"}), sorted());
  nsCOMPtr<nsISupports> second;
  ASSERT_EQ(NS_OK, mManager->UmountPath(u"/c/x"_ns, getter_AddRefs(second)));
  EXPECT_EQ(first, second);
  EXPECT_EQ((std::vector<std::string>{"/a/b/"}), sorted());

  nsCOMPtr<nsISupports> none;
  ASSERT_EQ(NS_OK, mManager->UmountPath(u"/"_ns, getter_AddRefs(none)));
  EXPECT_FALSE(none);
  ASSERT_EQ(NS_OK,
            mManager->UmountPathAndSpec(u"/a/"_ns, "file:///nothing/"_ns, getter_AddRefs(none)));
  EXPECT_FALSE(none);

  first = nullptr;
  Wait(10 * nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(0, mListener->count);
  second = nullptr;
  Wait(nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(1, mListener->count);
  EXPECT_EQ(all, sorted());
}

}  // namespace
