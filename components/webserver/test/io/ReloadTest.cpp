// Rebuilds of the mount tree on the main loop in virtual time: requests are
// merged, a change during a rebuild makes one more, variables are followed,
// a failed scheduling does not stop later rebuilds, and unmounts last until
// their guard goes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "IoManagerTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsITimer.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"

namespace {

// Microseconds, while Wait and kReloadDelayMs count milliseconds. The instant itself does not
// matter; a fixed one makes each test begin at the same point of the virtual clock.
constexpr int64_t kStart = 1600000000000000;  // microseconds

// Counts finished rebuilds, one for each notification. It has no weak reference support, so the
// tests register it with false, as a strong listener.
class CountingListener final : public nsIWebserverIOManagerListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnMountPointsChanged(nsIWebserverIOManager*) override {
    ++count;
    // Called after the increment, so the callback sees 1 at the first notification. It runs inside
    // the notification, which lets a test change something while the manager is still busy with a
    // rebuild.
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
  // The timer is created by its class ID, not by its contract: a test registers this very function
  // under the timer contract, so asking by contract would lead straight back here.
  const nsCID timerCID = NS_TIMER_CID;
  return CallCreateInstance(timerCID, aOuter, aIID, aResult);
}

// A change or a RequestReload only schedules a rebuild; nothing happens until Wait moves the
// virtual clock past kReloadDelayMs and runs the main thread's events. A test can therefore state
// the exact number of rebuilds after each Wait by reading the listener's count.
class ReloadTest : public IoManagerTest {
 protected:
  void SetUp() override {
    IoManagerTest::SetUp();
    vemto::clock::UseVirtualTime(kStart);
  }
  void TearDown() override {
    // The flag is global and would otherwise refuse timers to the next test in the same process.
    gRefuseTimers = false;
    vemto::clock::UseRealTime();
    IoManagerTest::TearDown();
  }

  // Records a test needs at the start are set before this call. The listener joins after Start, so
  // the first mounting is not counted and counts begin at 0. A failed ASSERT here leaves only this
  // helper, not the test that called it.
  void StartListening() {
    ASSERT_TRUE(Start());
    mListener = new CountingListener();
    ASSERT_EQ(NS_OK, mManager->AddChangeListener(mListener, false));
  }
  // Moves the clock and runs what became due on the main thread.
  void Wait(int64_t ms) {
    // Advancing comes first: it makes timers due, and the event loop then delivers them on this
    // thread.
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
  // One millisecond short of the delay nothing may have run; the next Wait(1) reaches it exactly.
  // The long wait at the end shows that the second change left no timer of its own behind.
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
    // Only the first notification changes the preference. Without the check each rebuild would ask
    // for another and the count would never settle.
    if (count == 1) SetPref("vemto.webserver.io.mount-points.web.priority", 7);
  };
  mManager->RequestReload();
  Wait(nsWebserverIOManager::kReloadDelayMs);
  // One delay is enough for both: the requested rebuild notifies with 1, the change made there
  // asks for another, and that one notifies with 2 without the clock moving again.
  EXPECT_EQ(2, mListener->count);
  Wait(10 * nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(2, mListener->count);
}

TEST_F(ReloadTest, VariablesAreFollowed) {
  SetPref("accounts.alice", true);
  // The name ending in a dot stands for the children of a preference branch, so accounts.alice
  // yields /users/alice/. The name without a dot reads one preference holding a JSON list and
  // yields a mount for each element; while show-list is unset, the record mounts nothing.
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
  // The steps build on each other: each expected list includes what earlier steps mounted, so
  // their order matters. The second step also shows that a variable is followed even when its
  // preference did not exist at the start.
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
  // Timers are refused only during the request itself, so its rebuild is never scheduled and even
  // ten delays bring none. If the manager still took that rebuild for pending, the next request
  // would be merged into it and the last count would stay 0.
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
  // Path and spec must both match a mount. The same path with another spec, tried further down,
  // succeeds but unmounts nothing and gives no guard.
  specA.Append(PathOf("a/").c_str());
  nsCOMPtr<nsISupports> first;
  ASSERT_EQ(NS_OK, mManager->UmountPathAndSpec(u"/a/"_ns, specA, getter_AddRefs(first)));
  ASSERT_TRUE(first);
  // The node of "/a/" still leads to "/a/b/": it stays with it.
  EXPECT_EQ((std::vector<std::string>{"/a/b/", "/c/"}), sorted());
  nsCOMPtr<nsISupports> second;
  // A path inside a mount unmounts the mount that serves it, here /c/. While a guard is alive, a
  // further unmount hands out the same one, so all its holders share one lifetime.
  ASSERT_EQ(NS_OK, mManager->UmountPath(u"/c/x"_ns, getter_AddRefs(second)));
  EXPECT_EQ(first, second);
  EXPECT_EQ((std::vector<std::string>{"/a/b/"}), sorted());

  nsCOMPtr<nsISupports> none;
  // No mount serves the root, so the call answers NS_OK with a null guard; callers have to check
  // the guard, not just the result.
  ASSERT_EQ(NS_OK, mManager->UmountPath(u"/"_ns, getter_AddRefs(none)));
  EXPECT_FALSE(none);
  ASSERT_EQ(NS_OK,
            mManager->UmountPathAndSpec(u"/a/"_ns, "file:///nothing/"_ns, getter_AddRefs(none)));
  EXPECT_FALSE(none);

  // The second reference still holds the guard, so nothing comes back. The count of 0 also shows
  // that unmounting by itself does not notify listeners.
  first = nullptr;
  Wait(10 * nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(0, mListener->count);
  // The last reference goes, which requests a normal rebuild: after one delay all three mounts are
  // back, with a single notification.
  second = nullptr;
  Wait(nsWebserverIOManager::kReloadDelayMs);
  EXPECT_EQ(1, mListener->count);
  EXPECT_EQ(all, sorted());
}

}  // namespace

namespace {

// Gives the same answer to each notification. It supports weak references, so the same type can be
// registered strongly or weakly.
class ListenerOutcome final : public nsIWebserverIOManagerListener, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit ListenerOutcome(nsresult aAnswer) : answer(aAnswer) {}
  NS_IMETHOD OnMountPointsChanged(nsIWebserverIOManager*) override {
    ++count;
    return answer;
  }
  const nsresult answer;
  int count = 0;

 private:
  ~ListenerOutcome() = default;
};
NS_IMPL_ISUPPORTS(ListenerOutcome, nsIWebserverIOManagerListener, nsISupportsWeakReference)

TEST_F(ReloadTest, ListenersStayUntilTheyGoOrDecline) {
  ASSERT_TRUE(Start());
  // An ordinary failure does not cost a strong listener its registration, whereas
  // NS_ERROR_NOT_IMPLEMENTED ends it after the first call.
  RefPtr<ListenerOutcome> keeps = new ListenerOutcome(NS_ERROR_FAILURE);
  RefPtr<ListenerOutcome> declines = new ListenerOutcome(NS_ERROR_NOT_IMPLEMENTED);
  RefPtr<ListenerOutcome> weakDeclines = new ListenerOutcome(NS_ERROR_NOT_IMPLEMENTED);
  RefPtr<ListenerOutcome> released = new ListenerOutcome(NS_OK);
  RefPtr<ListenerOutcome> removed = new ListenerOutcome(NS_OK);
  ASSERT_EQ(NS_OK, mManager->AddChangeListener(keeps, false));
  ASSERT_EQ(NS_OK, mManager->AddChangeListener(declines, false));
  ASSERT_EQ(NS_OK, mManager->AddChangeListener(weakDeclines, true));
  ASSERT_EQ(NS_OK, mManager->AddChangeListener(released, true));
  ASSERT_EQ(NS_OK, mManager->AddChangeListener(removed, false));
  EXPECT_EQ(NS_ERROR_INVALID_POINTER, mManager->AddChangeListener(nullptr, false));
  ASSERT_EQ(NS_OK, mManager->RemoveChangeListener(removed));
  RefPtr<ListenerOutcome> stranger = new ListenerOutcome(NS_OK);
  EXPECT_EQ(NS_OK, mManager->RemoveChangeListener(stranger));
  // Drops the last strong reference while the weak registration remains; the rebuilds below must
  // get past the dead listener and still reach the others.
  released = nullptr;

  // The first rebuild collects the answers, the second shows who is still registered: 2 calls for
  // those that stay, 1 for the one that declined.
  for (int rebuild = 0; rebuild < 2; ++rebuild) {
    mManager->RequestReload();
    Wait(nsWebserverIOManager::kReloadDelayMs);
  }
  EXPECT_EQ(2, keeps->count);
  EXPECT_EQ(1, declines->count);
  // Held weakly, a listener's own answer does not end its registration.
  EXPECT_EQ(2, weakDeclines->count);
  EXPECT_EQ(0, removed->count);
}

// Worker threads resolve and list while the main loop rebuilds the tree
// again and again: each sees a whole tree, the old one or the new one.
TEST_F(ReloadTest, ResolutionsRunBesideRebuilds) {
  SetRecord("web", FileRecord("w", "/"));
  WriteDeviceFile("w/x.txt", "x");
  ASSERT_TRUE(Start());
  std::atomic<bool> rebuilding{true};
  std::atomic<int> wrong{0};
  std::atomic<int> rounds{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (rebuilding) {
        nsCOMPtr<nsIWebserverIOEntry> entry;
        bool exists = false;
        // The order of the tests matters: GetExists is reached only when GetEntry succeeded, so a
        // null entry is never used.
        if (NS_FAILED(
                mManager->GetEntry(u"/x.txt"_ns, nullptr, nullptr, 0, getter_AddRefs(entry))) ||
            NS_FAILED(entry->GetExists(&exists)) || !exists) {
          ++wrong;
        }
        nsCOMPtr<nsISimpleEnumerator> names;
        if (NS_FAILED(
                mManager->GetChilds(u"/"_ns, nullptr, nullptr, nullptr, getter_AddRefs(names)))) {
          ++wrong;
        }
        ++rounds;
      }
    });
  }
  RefPtr<CountingListener> listener = new CountingListener();
  ASSERT_EQ(NS_OK, mManager->AddChangeListener(listener, false));
  // At least 20 rebuilds, and as many as the readers need to be seen at
  // work beside them.
  for (int rebuild = 1; rebuild <= 20 || (rounds < 100 && rebuild < 100000); ++rebuild) {
    // Each pass makes exactly one rebuild, so the listener's count must equal the pass number. The
    // upper bound of passes ends the loop even if the readers make no progress; the check of
    // rounds at the end then fails.
    mManager->RequestReload();
    vemto::clock::Advance(nsWebserverIOManager::kReloadDelayMs);
    // The readers are joined below whatever happens here.
    if (NS_FAILED(NS_ProcessPendingEvents(nullptr)) || listener->count != rebuild) {
      ADD_FAILURE() << "rebuild " << rebuild << " did not run";
      break;
    }
  }
  // The readers use this function's locals by reference and loop until the flag clears, so they
  // are stopped and joined before anything goes out of scope. Destroying a std::thread that was
  // not joined would end the process.
  rebuilding = false;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_LE(100, rounds.load());
}

}  // namespace

namespace {

TEST_F(ReloadTest, OnlyTheMountPointCategoryRebuilds) {
  StartListening();
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  struct Step {
    const char* category;
    bool add;
    int rebuilds;
  };
  // The numbers are running totals: the foreign category leaves the count at 0, then adding an
  // entry to the followed category makes it 1 and deleting that entry makes it 2.
  const Step kSteps[] = {
      {"some.other.category", true, 0},
      {"some.other.category", false, 0},
      {"vemto.webserver.io.mount-points", true, 1},
      {"vemto.webserver.io.mount-points", false, 2},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.category);
    if (step.add) {
      nsCString previous;
      ASSERT_EQ(NS_OK, categories->AddCategoryEntry(step.category, "@vemto/test/none;1", "", false,
                                                    true, getter_Copies(previous)));
    } else {
      ASSERT_EQ(NS_OK, categories->DeleteCategoryEntry(step.category, "@vemto/test/none;1", false));
    }
    Wait(nsWebserverIOManager::kReloadDelayMs);
    EXPECT_EQ(step.rebuilds, mListener->count);
  }
}

TEST_F(ReloadTest, BadPathsAreRefused) {
  ASSERT_TRUE(Start());
  nsCOMPtr<nsIWebserverIOEntry> entry;
  nsCOMPtr<nsISimpleEnumerator> listing;
  for (const char16_t* path : {u"", u"relative.txt"}) {
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mManager->GetEntry(nsDependentString(path), nullptr, nullptr, 0,
                                                       getter_AddRefs(entry)));
  }
  // A listing is stricter than a lookup: its path must also end with a slash, so /docs is refused
  // here although it starts at the root.
  for (const char16_t* path : {u"", u"docs/", u"/docs"}) {
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              mManager->GetChildEntries(nsDependentString(path), nullptr, nullptr, nullptr,
                                        getter_AddRefs(listing)));
  }
}

}  // namespace
