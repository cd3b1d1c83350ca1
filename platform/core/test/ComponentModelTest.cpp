/*
 * Drives component creation, service lookup, category entries and release of services against a
 * real module loaded from TEST_COMPONENTS_DIR. The fixture starts the core and loads the module
 * before a test body runs, then shuts the core down, and the expected Init and live-object counts
 * rely on that. The singleton's nsITestProbe interface supplies those counts, which reveal extra
 * or leaked instances that pointer checks would miss. Category tests read entries through
 * EntryNames, or let a RecordingObserver turn notifications into strings that are compared in
 * order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsITestProbe.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/FailureCodes.h"
#include "vemto/ModuleStepsTesting.h"
#include "vemto/TestMainLoop.h"

namespace {

// Both classes can be reached by class ID and by contract ID, so tests mix the two routes and
// expect them to lead to the same class.
constexpr nsCID kSingletonCID = NS_TESTSINGLETON_CID;
constexpr nsCID kObjectCID = NS_TESTOBJECT_CID;
constexpr const char* kSingleton = NS_TESTSINGLETON_CONTRACTID;
constexpr const char* kObject = NS_TESTOBJECT_CONTRACTID;

// A fatal failure in SetUp skips the test body, but gtest still calls TearDown, so Shutdown also
// runs after a failed load.
class ComponentModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    auto report = vemto::core::LoadModulesFromDirectory(TEST_COMPONENTS_DIR);
    // The streamed errors.front() is evaluated only when the assertion fails, that is, when the
    // list has an element.
    ASSERT_TRUE(report.errors.empty()) << report.errors.front();
    // The directory must hold exactly one loadable module; a second one there would fail the tests
    // that use this fixture.
    ASSERT_EQ(1u, report.loaded.size());
  }
  void TearDown() override { vemto::core::Shutdown(); }

  // Asking for the count gets the singleton service, which is itself counted, so 1 means that
  // nothing else is alive. A result of -1 means the service could not be had.
  int LiveObjects() {
    nsCOMPtr<nsITestProbe> probe = do_GetService(kSingleton);
    int32_t live = -1;
    if (probe) probe->GetLiveObjects(&live);
    return live;
  }
};

TEST_F(ComponentModelTest, CreatesByClassIDAndByContract) {
  nsresult rv;
  nsCOMPtr<nsIObserver> byCID = do_CreateInstance(kObjectCID, &rv);
  EXPECT_EQ(NS_OK, rv);
  nsCOMPtr<nsIObserver> byContract = do_CreateInstance(kObject, &rv);
  EXPECT_EQ(NS_OK, rv);
  ASSERT_TRUE(byCID && byContract);
  // Both objects are still held here, so equal addresses could not come from memory being reused.
  EXPECT_NE(byCID.get(), byContract.get());  // made each time

  // For the singleton class, creating an instance and getting the service must both hand out the
  // one shared object, whichever ID is used.
  nsCOMPtr<nsITestProbe> s1 = do_CreateInstance(kSingletonCID);
  nsCOMPtr<nsITestProbe> s2 = do_CreateInstance(kSingleton);
  nsCOMPtr<nsITestProbe> s3 = do_GetService(kSingleton);
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1.get(), s2.get());
  EXPECT_EQ(s1.get(), s3.get());

  nsCOMPtr<nsIObserver> missing = do_CreateInstance("@vemto/test/none;1", &rv);
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, rv);
  EXPECT_FALSE(missing);
}

// Eight threads race for the first creation, by contract through CallCreateInstance and by class
// ID through CallGetService, and must end up with one object.
TEST_F(ComponentModelTest, OneSingletonUnderConcurrentFirstRequests) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so the vectors never reallocate. Each thread writes just its
  // own index, which makes a lock unnecessary.
  std::vector<nsITestProbe*> created(kThreads), services(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      CallCreateInstance(kSingleton, &created[i]);
      CallGetService(kSingletonCID, &services[i]);
    });
  // Joining makes the threads' writes visible here; the slots must not be read earlier.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(nullptr, created[i]);
    EXPECT_EQ(created[0], created[i]);
    EXPECT_EQ(created[0], services[i]);
    // The raw out-pointers each own a reference, so the two calls per thread need two releases, 16
    // in all.
    created[i]->Release();
    services[i]->Release();
  }
  nsCOMPtr<nsITestProbe> probe = do_GetService(kSingleton);
  int32_t inits = 0;
  probe->GetInitCalls(&inits);
  // Counting Init calls would also expose a second instance that lost the race and was thrown
  // away, which the pointer comparisons cannot show.
  EXPECT_EQ(1, inits);
}

TEST_F(ComponentModelTest, FailedInitIsReportedAsOutOfMemoryAndRetried) {
  // Must be set before the first request for the singleton, since that request is the one meant to
  // fail.
  setenv("VEMTO_TEST_FAIL_FIRST_INIT", "1", 1);
  nsresult rv;
  nsCOMPtr<nsITestProbe> first = do_CreateInstance(kSingleton, &rv);
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, rv);
  EXPECT_FALSE(first);
  nsCOMPtr<nsITestProbe> second = do_GetService(kSingleton, &rv);
  // Cleared before the assertion below, which returns on failure and would otherwise leave the
  // variable set for later tests.
  unsetenv("VEMTO_TEST_FAIL_FIRST_INIT");
  ASSERT_EQ(NS_OK, rv);
  int32_t inits = 0;
  second->GetInitCalls(&inits);
  // One failed attempt plus one good one makes 2, so the count spans instances instead of
  // belonging to the surviving one.
  EXPECT_EQ(2, inits);
  EXPECT_EQ(1, LiveObjects());  // the failed instance is gone
}

TEST_F(ComponentModelTest, OuterObjectAndRefusedInterfaceLeaveNothingBehind) {
  nsCOMPtr<nsITestProbe> probe = do_GetService(kSingleton);
  nsresult rv;
  for (const nsCID* cid : {&kSingletonCID, &kObjectCID}) {
    // The probe only serves as a non-null outer object here. Both classes must refuse it and leave
    // the result pointer null.
    nsCOMPtr<nsIObserver> aggregated = do_CreateInstance(*cid, probe.get(), &rv);
    EXPECT_EQ(NS_ERROR_NO_AGGREGATION, rv);
    EXPECT_FALSE(aggregated);
  }
  nsCOMPtr<nsICategoryManager> wrong = do_CreateInstance(kObject, &rv);
  EXPECT_EQ(NS_NOINTERFACE, rv);
  EXPECT_FALSE(wrong);
  // Anything made for the refused requests above must be destroyed by now, or the count would
  // exceed 1.
  EXPECT_EQ(1, LiveObjects());  // only the service itself
}

// Collects the entry names in enumeration order and uses the enumerator up. It also checks that
// GetNext past the end fails, which covers an empty enumeration too, where the loop body never
// runs.
std::vector<std::string> EntryNames(nsISimpleEnumerator* e) {
  std::vector<std::string> names;
  bool more = false;
  while (NS_SUCCEEDED(e->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    EXPECT_EQ(NS_OK, e->GetNext(getter_AddRefs(item)));
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(item);
    nsAutoCString text;
    name->GetData(text);
    names.emplace_back(text.get());
  }
  nsCOMPtr<nsISupports> past;
  EXPECT_EQ(NS_ERROR_FAILURE, e->GetNext(getter_AddRefs(past)));
  return names;
}

TEST_F(ComponentModelTest, CategoryEntriesAndEnumeration) {
  nsCOMPtr<nsICategoryManager> cats = do_GetService("@mozilla.org/categorymanager;1");
  ASSERT_TRUE(cats);
  char* value = nullptr;
  ASSERT_EQ(NS_OK, cats->GetCategoryEntry("app-startup", "TestService", &value));
  EXPECT_STREQ("service,@vemto/test/singleton;1", value);
  // The returned value is a buffer owned by the caller, so it is freed before the pointer is used
  // again.
  NS_Free(value);
  EXPECT_EQ(NS_ERROR_NO_ENTRY, cats->GetCategoryEntry("app-startup", "absent", &value));
  EXPECT_EQ(NS_ERROR_NO_ENTRY, cats->GetCategoryEntry("no.such.category", "x", &value));

  nsCOMPtr<nsISimpleEnumerator> e;
  ASSERT_EQ(NS_OK, cats->EnumerateCategory("vemto.test.category", getter_AddRefs(e)));
  // The vectors compare element by element, so "second" before "first" is part of what is checked.
  EXPECT_EQ((std::vector<std::string>{"second", "first"}), EntryNames(e));
  // Enumerating an unknown category succeeds with an empty result, whereas GetCategoryEntry above
  // reports NS_ERROR_NO_ENTRY for one.
  ASSERT_EQ(NS_OK, cats->EnumerateCategory("no.such.category", getter_AddRefs(e)));
  EXPECT_TRUE(EntryNames(e).empty());

  char* old = nullptr;
  // With the replace argument true, the existing entry is overwritten and its old value handed
  // back for the caller to free. With it false, the second call below is refused because the entry
  // exists.
  EXPECT_EQ(NS_OK,
            cats->AddCategoryEntry("vemto.test.category", "first", "uno", false, true, &old));
  EXPECT_STREQ("one", old);
  NS_Free(old);
  EXPECT_EQ(NS_ERROR_INVALID_ARG,
            cats->AddCategoryEntry("vemto.test.category", "first", "x", false, false, nullptr));
}

// Stores each notification as "topic entry category". The reference count is thread-safe and the
// list is locked, so the object can be notified and released on any thread.
class RecordingObserver final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const char16_t* aData) override {
    nsCOMPtr<nsISupportsCString> entry = do_QueryInterface(aSubject);
    nsAutoCString name;
    // A subject that is null or not a string leaves the name empty. The stored text then has two
    // spaces in a row, as in "xpcom-category-cleared  worker.cat".
    if (entry) entry->GetData(name);
    NS_ConvertUTF16toUTF8 category(aData ? aData : u"");
    if (!NS_IsMainThread()) ++offMainThread;
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(std::string(aTopic) + " " + name.get() + " " + category.get());
    return NS_OK;
  }
  // Guards events; take it before reading the list while another thread may still be notifying.
  std::mutex lock;
  std::vector<std::string> events;
  // Atomic because Observe raises it before taking the lock.
  std::atomic<int> offMainThread{0};

 private:
  // Private, so instances live on the heap and die through Release; hold them in a RefPtr.
  ~RecordingObserver() = default;
};
NS_IMPL_ISUPPORTS(RecordingObserver, nsIObserver)

TEST_F(ComponentModelTest, CategoryChangesAreAnnounced) {
  nsCOMPtr<nsIObserverService> obs = do_GetService("@mozilla.org/observer-service;1");
  nsCOMPtr<nsICategoryManager> cats = do_GetService("@mozilla.org/categorymanager;1");
  RefPtr<RecordingObserver> rec = new RecordingObserver();
  obs->AddObserver(rec, "xpcom-category-entry-added", false);
  obs->AddObserver(rec, "xpcom-category-entry-removed", false);
  cats->AddCategoryEntry("my.cat", "my.entry", "v", false, true, nullptr);
  cats->DeleteCategoryEntry("my.cat", "my.entry", false);
  cats->DeleteCategoryEntry("my.cat", "never.added", false);  // nothing to announce
  // The list is read without running the main loop, so changes made on this thread must be
  // announced before the category calls return.
  EXPECT_EQ((std::vector<std::string>{"xpcom-category-entry-added my.entry my.cat",
                                      "xpcom-category-entry-removed my.entry my.cat"}),
            rec->events);
  obs->RemoveObserver(rec, "xpcom-category-entry-added");
  obs->RemoveObserver(rec, "xpcom-category-entry-removed");
  // The first removal already took this registration away, so repeating it must fail.
  EXPECT_EQ(NS_ERROR_FAILURE, obs->RemoveObserver(rec, "xpcom-category-entry-added"));
}

TEST_F(ComponentModelTest, CategoryChangesOnAWorkerAreAnnouncedOnTheMainThread) {
  nsCOMPtr<nsIObserverService> obs = do_GetService("@mozilla.org/observer-service;1");
  nsCOMPtr<nsICategoryManager> cats = do_GetService("@mozilla.org/categorymanager;1");
  RefPtr<RecordingObserver> rec = new RecordingObserver();
  for (const char* topic :
       {"xpcom-category-entry-added", "xpcom-category-entry-removed", "xpcom-category-cleared"})
    obs->AddObserver(rec, topic, false);
  nsCOMPtr<nsIThread> worker;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(worker)));
  // The lambda captures by reference, so it must finish before this scope ends; the worker's
  // Shutdown below waits for it.
  nsCOMPtr<nsIRunnable> change = NS_NewRunnableFunction("change categories", [&] {
    cats->AddCategoryEntry("worker.cat", "worker.entry", "v", false, true, nullptr);
    cats->DeleteCategoryEntry("worker.cat", "worker.entry", false);
    cats->AddCategoryEntry("worker.cat", "again", "v", false, true, nullptr);
    cats->DeleteCategory("worker.cat");
  });
  ASSERT_EQ(NS_OK, worker->Dispatch(change, NS_DISPATCH_NORMAL));
  ASSERT_EQ(NS_OK, worker->Shutdown());
  auto count = [&] {
    std::lock_guard<std::mutex> guard(rec->lock);
    return rec->events.size();
  };
  // Notifications reach the main thread through its event loop, so the loop has to run until the
  // four changes have arrived or the limit is hit.
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return count() == 4; }, 10000));
  // The worker's order must be kept. Deleting the whole category gives one "cleared" event with no
  // entry name, and no separate removal for "again".
  EXPECT_EQ((std::vector<std::string>{"xpcom-category-entry-added worker.entry worker.cat",
                                      "xpcom-category-entry-removed worker.entry worker.cat",
                                      "xpcom-category-entry-added again worker.cat",
                                      "xpcom-category-cleared  worker.cat"}),
            rec->events);
  EXPECT_EQ(0, rec->offMainThread.load());
  for (const char* topic :
       {"xpcom-category-entry-added", "xpcom-category-entry-removed", "xpcom-category-cleared"})
    obs->RemoveObserver(rec, topic);
}

// The two messages must come in this order and be the only ones. The library path is built by
// joining adjacent literals, so TEST_COMPONENTS_DIR has to expand to a string literal.
TEST_F(ComponentModelTest, ModuleStepsReportMisuseThroughTheFatalErrorHook) {
  EXPECT_EQ((std::vector<std::string>{"Recursive layout module initialization",
                                      "Shutdown when not initialized"}),
            vemto::test::RunModuleStepsTwice(TEST_COMPONENTS_DIR "/libtestmodule.so"));
}

TEST_F(ComponentModelTest, ServicesAreRefusedOnceReleased) {
  // Getting the service first shows that it was available, so the later refusal can come only from
  // ReleaseServices.
  nsCOMPtr<nsITestProbe> probe = do_GetService(kSingleton);
  ASSERT_TRUE(probe);
  vemto::core::ReleaseServices();
  nsresult rv;
  nsCOMPtr<nsITestProbe> again = do_GetService(kSingleton, &rv);
  EXPECT_EQ(NS_ERROR_ILLEGAL_DURING_SHUTDOWN, rv);
}

}  // namespace
