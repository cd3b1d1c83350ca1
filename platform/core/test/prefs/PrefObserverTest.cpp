/*
 * These tests drive a preferences service through its branches and check which observers are told
 * of a change, in what order, on which thread and with what subject and data. A recording observer
 * stores each notice under a lock and then runs an optional hook, which lets a test read, write or
 * unregister from inside the notice. Changes made on the main thread are compared right after the
 * call, while changes from other threads need the main loop to run first. Observers are registered
 * under a domain string and stay registered until removed or, if held weakly, until they are
 * destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrefTestFixture.h"
#include "mozilla/RefPtr.h"
#include "nsIObserver.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "nsWeakReference.h"
#include "vemto/PrefSharing.h"
#include "vemto/TestMainLoop.h"

namespace {

struct Notice {
  // A strong reference, so the subject can still be queried after the notice has returned.
  nsCOMPtr<nsISupports> subject;
  std::string topic;
  std::string name;
  // Taken inside Observe, since the thread that later inspects the notice says nothing about the
  // one that delivered it.
  bool onMainThread;
};

// Records what it hears; `heard` may outlive it, to count calls made after
// it is gone.
class RecordingObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  explicit RecordingObserver(std::shared_ptr<std::atomic<int>> heard = nullptr)
      : mHeard(heard ? std::move(heard) : std::make_shared<std::atomic<int>>(0)) {}

  // Records first, then counts, then runs the hook. A hook that writes a pref can therefore
  // re-enter Observe and still find the outer notice ahead of its own in the list.
  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const char16_t* aData) override {
    std::string name = NS_ConvertUTF16toUTF8(aData).get();
    {
      // The lock covers only the push. The mutex is not recursive, so holding it while the hook
      // runs would deadlock as soon as the hook caused a nested notice.
      std::lock_guard<std::mutex> guard(mLock);
      mNotices.push_back(Notice{aSubject, aTopic, name, NS_IsMainThread()});
    }
    ++*mHeard;
    if (onNotice) onNotice(name);
    return NS_OK;
  }

  // Runs inside Observe, after the notice is recorded.
  std::function<void(const std::string& name)> onNotice;

  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<std::string> names;
    for (const Notice& n : mNotices) names.push_back(n.name);
    return names;
  }
  // Returns a copy, so callers can walk it without the lock while more notices arrive.
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> guard(mLock);
    return mNotices;
  }

 private:
  // Private because the reference count decides the lifetime: only Release may delete the object,
  // and it cannot be placed on the stack.
  ~RecordingObserver() = default;
  std::mutex mLock;
  std::vector<Notice> mNotices;
  // Shared with the test, so the count stays readable once the observer has been destroyed.
  std::shared_ptr<std::atomic<int>> mHeard;
};

// Listing nsISupportsWeakReference here is what lets this observer be registered weakly;
// PlainObserver leaves it out.
NS_IMPL_ISUPPORTS(RecordingObserver, nsIObserver, nsISupportsWeakReference)

// Without weak reference support.
class PlainObserver final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t*) override { return NS_OK; }

 private:
  ~PlainObserver() = default;
};

NS_IMPL_ISUPPORTS(PlainObserver, nsIObserver)

using ObserverTest = PrefTest;

// Walks one observer through a chain of writes where each step depends on the state left by the
// previous ones. What counts is the value a reader would see: a default changed beneath a user
// value stays silent, and clearing that user value is told because "y" gives way to "z".
TEST_F(ObserverTest, OneNoticePerActualChangeInWriteOrder) {
  RefPtr<RecordingObserver> observer = new RecordingObserver();
  ASSERT_EQ(NS_OK, mRoot->AddObserver("obs.", observer, false));
  nsCOMPtr<nsIPrefBranch> defaults;
  ASSERT_EQ(NS_OK, mService->GetDefaultBranch("", getter_AddRefs(defaults)));

  // Each op must return NS_OK. The last one inverts its result, because an integer write to the
  // string pref obs.d has to fail; the lambda turns that failure into NS_OK and the step then
  // checks that no notice came of it.
  const struct {
    const char* step;
    std::function<nsresult()> op;
    std::vector<std::string> heard;  // what this step alone adds
  } steps[] = {
      {"add", [&] { return mRoot->SetIntPref("obs.a", 1); }, {"obs.a"}},
      {"same value again", [&] { return mRoot->SetIntPref("obs.a", 1); }, {}},
      {"change", [&] { return mRoot->SetIntPref("obs.a", 2); }, {"obs.a"}},
      {"clear without default", [&] { return mRoot->ClearUserPref("obs.a"); }, {"obs.a"}},
      {"clear again", [&] { return mRoot->ClearUserPref("obs.a"); }, {}},
      {"new default", [&] { return defaults->SetCharPref("obs.d", "x"); }, {"obs.d"}},
      {"user value equal to default", [&] { return mRoot->SetCharPref("obs.d", "x"); }, {}},
      {"user value over default", [&] { return mRoot->SetCharPref("obs.d", "y"); }, {"obs.d"}},
      {"default hidden by user value", [&] { return defaults->SetCharPref("obs.d", "z"); }, {}},
      {"clear shows the default", [&] { return mRoot->ClearUserPref("obs.d"); }, {"obs.d"}},
      {"outside the domain", [&] { return mRoot->SetBoolPref("other.obs.a", true); }, {}},
      {"branch member 1", [&] { return mRoot->SetBoolPref("obs.b.x", true); }, {"obs.b.x"}},
      {"branch member 2", [&] { return mRoot->SetBoolPref("obs.b.y", true); }, {"obs.b.y"}},
      {"delete branch", [&] { return mRoot->DeleteBranch("obs.b"); }, {"obs.b.x", "obs.b.y"}},
      {"failed write",
       [&] { return mRoot->SetIntPref("obs.d", 1) == NS_OK ? NS_ERROR_FAILURE : NS_OK; },
       {}},
  };
  // Grows with every step, so the full history is compared each time and a late, repeated or
  // reordered notice shows up at the step that caused it.
  std::vector<std::string> expected;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    ASSERT_EQ(NS_OK, s.op());
    expected.insert(expected.end(), s.heard.begin(), s.heard.end());
    // Changes made on the main thread are told before the call returns.
    EXPECT_EQ(expected, observer->Names());
  }
  for (const Notice& n : observer->Notices()) {
    EXPECT_EQ("nsPref:changed", n.topic);
    EXPECT_TRUE(n.onMainThread);
  }

  ASSERT_EQ(NS_OK, mRoot->RemoveObserver("obs.", observer));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("obs.a", 5));
  EXPECT_EQ(expected, observer->Names());
  // The registration is already gone, so removing it a second time has to report an error.
  EXPECT_NE(NS_OK, mRoot->RemoveObserver("obs.", observer));
}

// Matching is by plain text with no regard for dots. "…http." does not match "…https.port", while
// "…https" without a final dot also takes in "…httpsx".
TEST_F(ObserverTest, DomainIsAPrefixOfTheFullName) {
  RefPtr<RecordingObserver> http = new RecordingObserver();
  RefPtr<RecordingObserver> https = new RecordingObserver();
  ASSERT_EQ(NS_OK, mRoot->AddObserver("vemto.webserver.providers.http.", http, false));
  ASSERT_EQ(NS_OK, mRoot->AddObserver("vemto.webserver.providers.https", https, false));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("vemto.webserver.providers.https.port", 443));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("vemto.webserver.providers.http.port", 80));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("vemto.webserver.providers.httpsx", 1));
  EXPECT_EQ((std::vector<std::string>{"vemto.webserver.providers.http.port"}), http->Names());
  EXPECT_EQ((std::vector<std::string>{"vemto.webserver.providers.https.port",
                                      "vemto.webserver.providers.httpsx"}),
            https->Names());
}

// One write reaches two observers registered through different branches. Both get the full name
// "net.port", but each gets its own branch as subject, so the name can be passed straight back
// only to the root.
TEST_F(ObserverTest, SubjectIsTheBranchObservedAndDataTheFullName) {
  nsCOMPtr<nsIPrefBranch> branch;
  ASSERT_EQ(NS_OK, mService->GetBranch("net.", getter_AddRefs(branch)));
  RefPtr<RecordingObserver> onBranch = new RecordingObserver();
  RefPtr<RecordingObserver> onRoot = new RecordingObserver();
  ASSERT_EQ(NS_OK, branch->AddObserver("", onBranch, false));
  ASSERT_EQ(NS_OK, mRoot->AddObserver("net.", onRoot, false));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("net.port", 80));

  auto notices = onBranch->Notices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ("net.port", notices[0].name);
  nsCOMPtr<nsIPrefBranch> subject = do_QueryInterface(notices[0].subject);
  ASSERT_TRUE(subject);
  EXPECT_EQ(branch.get(), subject.get());
  int32_t port = 0;
  EXPECT_EQ(NS_OK, subject->GetIntPref("port", &port));  // relative to the branch root
  EXPECT_EQ(80, port);

  notices = onRoot->Notices();
  ASSERT_EQ(1u, notices.size());
  nsCOMPtr<nsIPrefBranch> rootSubject = do_QueryInterface(notices[0].subject);
  EXPECT_EQ(mRoot.get(), rootSubject.get());
  ASSERT_EQ(NS_OK, rootSubject->GetIntPref(notices[0].name.c_str(), &port));
  EXPECT_EQ(80, port);
}

TEST_F(ObserverTest, ChangesFromAnotherThreadAreToldOnTheMainThread) {
  RefPtr<RecordingObserver> observer = new RecordingObserver();
  ASSERT_EQ(NS_OK, mRoot->AddObserver("worker.", observer, false));
  std::thread worker([this] {
    nsCOMPtr<nsIPrefBranch> root = mRoot;
    for (int i = 1; i <= 3; ++i) root->SetIntPref(("worker." + std::to_string(i)).c_str(), i);
    root->SetIntPref("worker.1", 1);  // unchanged: no notice
    root->SetIntPref("worker.2", 20);
  });
  // Joining without running the main loop leaves the notices pending, which is what makes the
  // empty list below a valid expectation.
  worker.join();
  // The worker's writes are visible at once; their notices wait for the main loop.
  int32_t v = 0;
  EXPECT_EQ(NS_OK, mRoot->GetIntPref("worker.2", &v));
  EXPECT_EQ(20, v);
  EXPECT_TRUE(observer->Names().empty());

  // Five writes give four notices, as the repeated value 1 adds none. worker.2 appears twice, so
  // notices for the same name are not merged.
  const std::vector<std::string> expected = {"worker.1", "worker.2", "worker.3", "worker.2"};
  EXPECT_TRUE(vemto::test::RunMainLoopUntil(
      [&] { return observer->Names().size() >= expected.size(); }, 10000));
  EXPECT_EQ(expected, observer->Names());
  for (const Notice& n : observer->Notices()) EXPECT_TRUE(n.onMainThread);
}

// An observer told during a call whose reads are pinned (a reflected call
// that wrote, or one whose loop delivers another thread's write) reads the
// value it is told of, not the one pinned before.
TEST_F(ObserverTest, AnObserverReadsWhatItIsToldOfInsideAPinnedCall) {
  const struct {
    const char* where;
    bool fromAnotherThread;
  } rows[] = {{"written by the pinned call", false}, {"written by another thread", true}};
  // Carries on across the rows so that each write is a real change: the first row goes from 1 to
  // 2, the second from 3 to 4. A repeated value would produce no notice.
  int32_t value = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    ASSERT_EQ(NS_OK, mRoot->SetIntPref("pinned.a", ++value));
    RefPtr<RecordingObserver> observer = new RecordingObserver();
    std::vector<int32_t> read;
    observer->onNotice = [&](const std::string& name) {
      int32_t now = 0;
      (void)mRoot->GetIntPref(name.c_str(), &now);
      read.push_back(now);
    };
    // Registered after the starting value is set, so the hook hears only the write made inside the
    // scope.
    ASSERT_EQ(NS_OK, mRoot->AddObserver("pinned.", observer, false));
    {
      vemto::prefs::ReadScope oneCall;
      // This read pins the old value before the write. Without it the test would not show that the
      // observer gets past a pinned value.
      int32_t pinned = 0;
      ASSERT_EQ(NS_OK, mRoot->GetIntPref("pinned.a", &pinned));
      ++value;
      if (row.fromAnotherThread) {
        std::thread([&] { (void)mRoot->SetIntPref("pinned.a", value); }).join();
        // The loop has to run while the scope is still open, so that the notice is delivered
        // inside the pinned call.
        EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return !read.empty(); }, 10000));
      } else {
        ASSERT_EQ(NS_OK, mRoot->SetIntPref("pinned.a", value));
      }
    }
    EXPECT_EQ(std::vector<int32_t>{value}, read);
    // The hook refers to locals of this row, and the registration holds the observer strongly, so
    // it must go before the next row starts.
    ASSERT_EQ(NS_OK, mRoot->RemoveObserver("pinned.", observer));
  }
}

// Four threads make 50 writes each. Order between threads is left open; only the sequence within
// each thread is compared.
TEST_F(ObserverTest, ConcurrentWritersKeepEachThreadsOrder) {
  RefPtr<RecordingObserver> observer = new RecordingObserver();
  ASSERT_EQ(NS_OK, mRoot->AddObserver("many.", observer, false));
  constexpr int kThreads = 4, kWrites = 50;
  std::vector<std::vector<std::string>> written(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Two names per thread, alternating, so order within a thread shows.
        std::string name = "many." + std::to_string(t) + "." + std::to_string(i % 2);
        // Each thread touches only its own inner vector, and the outer one is sized beforehand, so
        // no lock is needed. A given name receives values two apart (0, 2, 4 or 1, 3, 5), so every
        // successful write is a change.
        if (mRoot->SetIntPref(name.c_str(), i) == NS_OK) written[t].push_back(name);
        int32_t v = -1;
        mRoot->GetIntPref(name.c_str(), &v);
      }
    });
  for (auto& t : threads) t.join();
  size_t total = 0;
  for (auto& w : written) total += w.size();
  ASSERT_TRUE(
      vemto::test::RunMainLoopUntil([&] { return observer->Names().size() >= total; }, 10000));
  std::vector<std::vector<std::string>> heard(kThreads);
  // Skips the five characters of "many." and reads the thread number up to the next dot:
  // "many.2.1" leaves "2.1", which gives 2.
  for (const std::string& name : observer->Names())
    heard[std::stoi(name.substr(5))].push_back(name);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(written[t], heard[t]) << "thread " << t;
}

// Observers are called with no lock of the store held: they may read,
// write, save, load and unregister from inside the notice.
TEST_F(ObserverTest, ObserverMayUseTheServiceWhileBeingTold) {
  RefPtr<RecordingObserver> observer = new RecordingObserver();
  // Captures a raw pointer because the observer owns this hook; a counted reference here would
  // make the observer keep itself alive.
  observer->onNotice = [this, observer = observer.get()](const std::string& name) {
    if (name == "re.trigger") {
      int32_t v = 0;
      mRoot->GetIntPref("re.trigger", &v);
      // Causes a nested notice for re.echo before the outer one returns. The hook has no branch
      // for that name, so the nesting ends there.
      mRoot->SetIntPref("re.echo", v);
      mService->SavePrefFile(nullptr);
    } else if (name == "re.loaded") {
      mService->SavePrefFile(nullptr);
      mRoot->RemoveObserver("re.", observer);
    }
  };
  ASSERT_EQ(NS_OK, mRoot->AddObserver("re.", observer, false));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("re.trigger", 3));
  EXPECT_EQ((std::vector<std::string>{"re.trigger", "re.echo"}), observer->Names());

  // Only re.loaded differs from what the store holds.
  WriteUserPrefs(
      "user_pref(\"re.trigger\", 3);\n"
      "user_pref(\"re.echo\", 3);\n"
      "user_pref(\"re.loaded\", true);\n");
  ASSERT_EQ(NS_OK, mService->ReadUserPrefs(nullptr));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("re.after", 1));  // unregistered by now
  EXPECT_EQ((std::vector<std::string>{"re.trigger", "re.echo", "re.loaded"}), observer->Names());
}

// Both observers hear the first write. The block then drops the test's own references, so the
// second write raises only the strong count, from 1 to 2.
TEST_F(ObserverTest, WeakObserverIsDroppedWhenGoneStrongOneIsHeld) {
  auto weakHeard = std::make_shared<std::atomic<int>>(0);
  auto strongHeard = std::make_shared<std::atomic<int>>(0);
  {
    RefPtr<RecordingObserver> weak = new RecordingObserver(weakHeard);
    RefPtr<RecordingObserver> strong = new RecordingObserver(strongHeard);
    ASSERT_EQ(NS_OK, mRoot->AddObserver("life.", weak, true));
    ASSERT_EQ(NS_OK, mRoot->AddObserver("life.", strong, false));
    ASSERT_EQ(NS_OK, mRoot->SetIntPref("life.x", 1));
    EXPECT_EQ(1, weakHeard->load());
    EXPECT_EQ(1, strongHeard->load());
  }
  // Only the store still knows them: the weak one is gone, the strong one lives.
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("life.x", 2));
  EXPECT_EQ(1, weakHeard->load());
  EXPECT_EQ(2, strongHeard->load());

  // It does not implement nsISupportsWeakReference, so asking for a weak registration is refused
  // with an error.
  RefPtr<PlainObserver> plain = new PlainObserver();
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mRoot->AddObserver("life.", plain, true));
}

}  // namespace
