/*
 * Checks that a weak reference yields its object while a strong reference exists and fails cleanly
 * afterwards. Target supports weak references and Plain doesn't, which gives the refusal case.
 * Target's constructor and destructor keep a shared live count, which the tests expect to be back
 * at 0 once the strong references are gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsWeakReference.h"

namespace {

// Atomic because the last release, and so the destructor, can happen on a worker thread in the
// racing test.
std::atomic<int> gAlive{0};

class Target final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  Target() { ++gAlive; }
  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t*) override { return NS_OK; }

 private:
  ~Target() { --gAlive; }
};
NS_IMPL_ISUPPORTS(Target, nsIObserver, nsISupportsWeakReference)

class Plain final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t*) override { return NS_OK; }

 private:
  ~Plain() = default;
};
NS_IMPL_ISUPPORTS(Plain, nsIObserver)

TEST(WeakReference, FailsOnceTheObjectIsGone) {
  nsCOMPtr<nsIWeakReference> weak;
  {
    nsCOMPtr<nsIObserver> strong = new Target();
    weak = do_GetWeakReference(strong);
    ASSERT_TRUE(weak);
    nsCOMPtr<nsIObserver> again = do_QueryReferent(weak);
    EXPECT_EQ(strong.get(), again.get());
  }
  EXPECT_EQ(0, gAlive);
  nsresult rv;
  nsCOMPtr<nsIObserver> gone = do_QueryReferent(weak, &rv);
  EXPECT_FALSE(gone);
  EXPECT_TRUE(NS_FAILED(rv));
}

TEST(WeakReference, ObjectsWithoutSupportGiveNone) {
  nsCOMPtr<nsIObserver> plain = new Plain();
  nsresult rv;
  // Plain doesn't list nsISupportsWeakReference among its interfaces, so the query for it fails
  // with NS_NOINTERFACE.
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(plain, &rv);
  EXPECT_FALSE(weak);
  EXPECT_EQ(NS_NOINTERFACE, rv);
}

// Threads resolve the weak reference while the last strong reference goes
// away: each either gets a live object or a failure, and the object is
// destroyed exactly once.
TEST(WeakReference, RacingTheLastReleaseIsSafe) {
  for (int round = 0; round < 200; ++round) {
    nsCOMPtr<nsIObserver> strong = new Target();
    nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(strong);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        // Workers spin here so that their lookups overlap the release below instead of finishing
        // before it.
        while (!go) {
        }
        for (int k = 0; k < 50; ++k) {
          nsCOMPtr<nsIObserver> p = do_QueryReferent(weak);
          if (p) p->Observe(nullptr, "ping", nullptr);
        }
      });
    go = true;
    // From here just a worker's p can keep the object alive, so the count is read after the joins,
    // when each p is gone.
    strong = nullptr;
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, gAlive);
  }
}

}  // namespace
