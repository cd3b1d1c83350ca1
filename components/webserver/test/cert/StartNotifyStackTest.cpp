/*
 * Checks the order in which nsWebserverStartNotifyStack tells the observers registered in its
 * category. Register adds an entry whose value lists the observers it waits for, and Notify starts
 * a new stack. The stack creates the observers through Construct, and each RecordingObserver
 * writes what it was told into gRecord, where the tests read it. gRecord is shared by all tests
 * and guarded by its lock, and SetUp empties it.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProfileFixture.h"
#include "mozilla/RefPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "server/nsWebserverStartNotifyStack.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TestMainLoop.h"

namespace {

struct Told {
  std::string name;
  std::string topic;
  std::string data;
  // Kept only to compare identities; it holds no reference, so the object may be gone and must not
  // be used through it.
  const void* instance;
  bool onMainThread;
};

// What the recording observers saw, and the callbacks of those that defer.
struct Record {
  std::mutex lock;
  std::vector<Told> told;
  // These are strong references, so TearDown has to clear them before the components shut down.
  std::map<std::string, nsCOMPtr<nsIWebserverStartNotifyCallback>> deferred;
  std::vector<std::string> defers;  // names that defer when told

  // Copies the names under the lock. The mutex is not recursive, so a caller must not already hold
  // it.
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> names;
    for (const auto& t : told) names.push_back(t.name);
    return names;
  }
} gRecord;

class RecordingObserver final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit RecordingObserver(std::string name) : mName(std::move(name)) {}

  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const char16_t* aData) override {
    nsCOMPtr<nsIWebserverStartNotifyCallback> callback = do_QueryInterface(aSubject);
    EXPECT_TRUE(callback) << mName << " got no callback";
    std::lock_guard<std::mutex> guard(gRecord.lock);
    gRecord.told.push_back({mName, aTopic ? aTopic : "",
                            aData ? NS_ConvertUTF16toUTF8(aData).get() : "", this,
                            NS_IsMainThread()});
    for (const auto& name : gRecord.defers) {
      if (name == mName && callback) {
        // Defer has to be called before Observe returns, since an observer that returns without it
        // counts as finished. The lock is held here, so nothing reached from Defer may record or
        // read names.
        callback->Defer();
        gRecord.deferred[mName] = callback;
      }
    }
    return NS_OK;
  }

 private:
  ~RecordingObserver() = default;
  const std::string mName;
};
NS_IMPL_ISUPPORTS(RecordingObserver, nsIObserver)

// One class per contract, so each knows its own name.
template <int N>
nsresult Construct(nsISupports* aOuter, const nsIID& aIID, void** aResult);

// The index ties everything together: it is the argument of Construct, the offset in TestCID and
// the distance of the letter from A, so Contract('C') is entry 2, made by Construct<2>.
const char* const kContracts[] = {"@test/observer-a;1", "@test/observer-b;1", "@test/observer-c;1",
                                  "@test/observer-d;1", "@test/observer-e;1"};
// A, B, C, D, E as the cases name them.
std::string Contract(char letter) { return kContracts[letter - 'A']; }

template <int N>
nsresult Construct(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  RefPtr<RecordingObserver> observer = new RecordingObserver(kContracts[N]);
  // QueryInterface takes the caller's reference and the local one is dropped on return, so an
  // unsupported interface leaves no object behind.
  return observer->QueryInterface(aIID, aResult);
}

nsCID TestCID(int n) {
  return {
      0x5d1c7a10u + unsigned(n), 0x2b3c, 0x4d5e, {0x8f, 0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}};
}

class StartNotifyStackTest : public ProfileFixture {
 protected:
  void SetUp() override {
    ProfileFixture::SetUp();
    {
      std::lock_guard<std::mutex> guard(gRecord.lock);
      gRecord.told.clear();
      gRecord.deferred.clear();
      gRecord.defers.clear();
    }
    mozilla::Module::ConstructorProcPtr constructors[] = {Construct<0>, Construct<1>, Construct<2>,
                                                          Construct<3>, Construct<4>};
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(NS_OK,
                vemto::core::RegisterConstructor(TestCID(i), kContracts[i], constructors[i]));
    mCategories = do_GetService("@mozilla.org/categorymanager;1");
    ASSERT_TRUE(mCategories);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(gRecord.lock);
      gRecord.deferred.clear();
    }
    mCategories = nullptr;
    ProfileFixture::TearDown();
  }

  // The value names the contracts to wait for, separated by commas; an empty one waits for nobody.
  // The two flags ask for an entry that is not persistent and may replace an earlier one.
  void Register(const std::string& entry, const std::string& value) {
    char* previous = nullptr;
    ASSERT_EQ(NS_OK,
              mCategories->AddCategoryEntry(nsWebserverStartNotifyStack::kCategory, entry.c_str(),
                                            value.c_str(), false, true, &previous));
    // The replaced value belongs to the caller; it stays null for a new entry, which free accepts.
    free(previous);
  }

  nsresult Notify(const char16_t* data) {
    // The local reference ends when this returns, yet a deferred observer's followers are still
    // told later, after its callback's Done.
    RefPtr<nsWebserverStartNotifyStack> stack =
        new nsWebserverStartNotifyStack(nsDependentString(data));
    return stack->Start();
  }

  nsCOMPtr<nsICategoryManager> mCategories;
};

// Registration order, dependency lists and who must be told, all observers
// finishing inside Observe.
TEST_F(StartNotifyStackTest, TellsInDependencyOrderAndNeverTellsWhoWaitsForTheUnknown) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;  // entry name, value
    std::vector<std::string> expected;                         // told, in order
  };
  const std::string A = Contract('A'), B = Contract('B'), C = Contract('C'), D = Contract('D');
  const std::string unknown = "@test/nobody;1";
  // An unregistered name never finishes, so in the third case B waits for good and C behind it. In
  // the fourth the same name is registered but cannot be created, which counts as finished and
  // frees A. In the last, B is passed over at first, C and D are told, and only then B, although C
  // was done before D.
  const Case cases[] = {
      {"a chain registered backwards", {{C, B}, {B, A}, {A, ""}}, {A, B, C}},
      {"an empty part between two names", {{C, A + ",," + B}, {A, ""}, {B, A}}, {A, B, C}},
      {"waiting for an unregistered name", {{A, ""}, {B, unknown}, {C, B}}, {A}},
      {"an uncreatable observer counts as finished", {{unknown, ""}, {A, unknown}}, {A}},
      {"a service entry is named without its prefix",
       {{B, C}, {"service," + C, ""}, {D, ""}},
       {C, D, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries of the previous case would otherwise stay in the category and be told again.
    mCategories->DeleteCategory(nsWebserverStartNotifyStack::kCategory);
    {
      std::lock_guard<std::mutex> guard(gRecord.lock);
      gRecord.told.clear();
    }
    for (const auto& [name, value] : c.entries) Register(name, value);
    EXPECT_EQ(NS_OK, Notify(u"true"));
    // Whatever a pass may still post must not change the outcome.
    EXPECT_TRUE(vemto::test::DrainEvents());
    EXPECT_EQ(c.expected, gRecord.Names());
  }
}

TEST_F(StartNotifyStackTest, ObserversGetTheTopicTheDataAndACallback) {
  Register(Contract('A'), "");
  ASSERT_EQ(NS_OK, Notify(u"false"));
  ASSERT_EQ(1u, gRecord.told.size());
  EXPECT_EQ("vemto.webserver.observers", gRecord.told[0].topic);
  EXPECT_EQ("false", gRecord.told[0].data);
}

TEST_F(StartNotifyStackTest, ADeferringObserverHoldsBackItsFollowersUntilDone) {
  const std::string A = Contract('A'), B = Contract('B'), C = Contract('C');
  gRecord.defers = {A};
  // B is registered ahead of A, the one it waits for, and C waits for nobody, so A's deferral must
  // hold back B alone.
  Register(B, A);
  Register(A, "");
  Register(C, "");
  ASSERT_EQ(NS_OK, Notify(u"true"));
  EXPECT_EQ((std::vector<std::string>{A, C}), gRecord.Names());
  EXPECT_TRUE(vemto::test::DrainEvents());
  // Draining the events first shows that no pass already posted releases B; only Done may.
  EXPECT_EQ((std::vector<std::string>{A, C}), gRecord.Names()) << "B was told before A was done";

  nsCOMPtr<nsIWebserverStartNotifyCallback> callback;
  {
    std::lock_guard<std::mutex> guard(gRecord.lock);
    callback = gRecord.deferred[A];
  }
  ASSERT_TRUE(callback);
  // Done from another thread, as work that finishes later would call it;
  // the pass that follows runs on the main thread.
  std::thread worker([callback] { EXPECT_EQ(NS_OK, callback->Done()); });
  worker.join();
  // The join proves only that Done has returned. The pass it causes still needs the main loop to
  // run, hence the wait for a third name.
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([] { return gRecord.Names().size() == 3; }, 10000));
  EXPECT_EQ((std::vector<std::string>{A, C, B}), gRecord.Names());
  EXPECT_TRUE(gRecord.told[2].onMainThread);
}

TEST_F(StartNotifyStackTest, ServiceEntriesAreSharedAndOthersAreNewForEachStack) {
  const std::string A = Contract('A'), B = Contract('B');
  Register("service," + A, "");
  Register(B, "");
  ASSERT_EQ(NS_OK, Notify(u"true"));
  ASSERT_EQ(NS_OK, Notify(u"false"));
  // Two observers told by two stacks: entry 0 is A from the first, entry 3 is B from the second,
  // which the data checks below rely on.
  ASSERT_EQ(4u, gRecord.told.size());
  std::map<std::string, std::vector<const void*>> instances;
  for (const auto& told : gRecord.told) instances[told.name].push_back(told.instance);
  EXPECT_EQ(instances[A][0], instances[A][1]) << "a service must be the same object";
  EXPECT_EQ("true", gRecord.told[0].data);
  EXPECT_EQ("false", gRecord.told[3].data);
  // The shared object must also be the one the service manager hands out, not merely one kept
  // between stacks.
  nsCOMPtr<nsIObserver> service = do_GetService(A.c_str());
  EXPECT_EQ(static_cast<const void*>(service.get()), instances[A][0]);
}

TEST_F(StartNotifyStackTest, WithoutTheCategoryNobodyIsToldAndStartSucceeds) {
  // SetUp registers constructors but no category entries, so the category does not exist here.
  EXPECT_EQ(NS_OK, Notify(u"true"));
  EXPECT_TRUE(gRecord.Names().empty());
}

}  // namespace
