// The provider's table on virtual time: locks of a path, the expiry sweep
// that its timer runs, holds that outlive an expiry, and threads that place,
// check, refresh and remove locks while sweeps run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HttpTestSupport.h"
#include "LockProviderFixture.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsMemory.h"
#include "vemto/Clock.h"
#include "vemto/FailureCodes.h"
#include "vemto/TestMainLoop.h"
#include "vemto/XmlUtils.h"

using vemto::httpengine::LockDescription;
using vemto::httpengine::LockScope;
using vemto::httpengine::LockTable;

namespace {

// Looks the lock up by token alone, so the answer does not depend on its path.
bool InTable(nsHttpdLockProvider* provider, nsHttpdLockToken* lock) {
  nsCOMPtr<nsIHttpdLockToken> found;
  return NS_SUCCEEDED(provider->GetLockToken(nullptr, lock->Token(), getter_AddRefs(found)));
}

// The count starts at 99 so that a call that leaves it unset shows up. A null array means the path
// has no node, while a non-null array with count 0 means a node that exists just for locks below
// it.
uint32_t LocksAt(nsHttpdLockProvider* provider, const char16_t* path, bool* nullArray = nullptr) {
  uint32_t count = 99;
  nsIHttpdLockToken** locks = nullptr;
  EXPECT_EQ(NS_OK, provider->GetLockTokens(nullptr, nsDependentString(path), &count, &locks));
  if (nullArray) *nullArray = locks == nullptr;
  // The caller owns a reference to each entry as well as the array itself, so both are given back.
  for (uint32_t i = 0; i < count; ++i) locks[i]->Release();
  if (locks) NS_Free(locks);
  return count;
}

// Moves virtual time and lets the main thread run the sweep if one fell due.
bool AdvanceUntil(int64_t ms, const std::function<bool()>& done) {
  vemto::clock::Advance(ms);
  return vemto::test::RunMainLoopUntil(done, 60000);
}

TEST_F(LockProviderTest, LocksOfAPathAreOnlyThoseOnIt) {
  bool nullArray = false;
  EXPECT_EQ(0u, LocksAt(mProvider, u"/a", &nullArray));
  EXPECT_TRUE(nullArray);
  RefPtr<nsHttpdLockToken> first = Lock(LockScope::Shared, "/a/b");
  RefPtr<nsHttpdLockToken> second = Lock(LockScope::Shared, "/a/b");
  // "/a" now has a node as the parent of "/a/b", but no lock of its own: count 0 with a non-null
  // array.
  EXPECT_EQ(0u, LocksAt(mProvider, u"/a", &nullArray));
  EXPECT_FALSE(nullArray);

  uint32_t count = 0;
  nsIHttpdLockToken** locks = nullptr;
  // The trailing slash leads to the same node, and the locks come back in the order they were
  // placed.
  ASSERT_EQ(NS_OK, mProvider->GetLockTokens(nullptr, u"/a/b/"_ns, &count, &locks));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(static_cast<nsIHttpdLockToken*>(first), locks[0]);
  EXPECT_EQ(static_cast<nsIHttpdLockToken*>(second), locks[1]);
  for (uint32_t i = 0; i < count; ++i) locks[i]->Release();
  NS_Free(locks);

  ASSERT_EQ(NS_OK, mProvider->RemoveLock(u"/a/b"_ns, first->Token()));
  ASSERT_EQ(NS_OK, mProvider->RemoveLock(u"/a/b"_ns, second->Token()));
  EXPECT_EQ(NS_ERROR_FAILURE, mProvider->RemoveLock(u"/a/b"_ns, second->Token()));
  // The path's node went with its last lock.
  EXPECT_EQ(0u, LocksAt(mProvider, u"/a/b", &nullArray));
  EXPECT_TRUE(nullArray);
}

// What clients can make the table keep is bounded: a lock past a bound is
// refused with nothing kept, a client that spent its share leaves room for
// the others, and locks that expired make room before a refusal even when no
// sweep ran yet.
TEST_F(LockProviderTest, TheTableKeepsLocksWithinItsBounds) {
  // Returns what PlaceLock says, so refusals can be tested. Locks are shared, which lets many sit
  // on one path without a scope conflict; only the bounds can then refuse them.
  auto place = [&](const char* path, const nsAString& owner, int64_t seconds = 60,
                   const char* client = "") {
    LockDescription description;
    description.scope = LockScope::Shared;
    description.expiry = vemto::clock::NowMicroseconds() + seconds * 1'000'000;
    description.owner = owner;
    description.path.Assign(path);
    description.decodedPath.AssignASCII(path);
    description.client.Assign(client);
    RefPtr<nsHttpdLockToken> lock;
    EXPECT_EQ(NS_OK, mProvider->NewLock(std::move(description), nullptr, lock));
    return mProvider->PlaceLock(lock);
  };
  const nsString small(u"me"_ns);
  auto repeated = [](char16_t c, uint32_t count) {
    nsString text;
    for (uint32_t i = 0; i < count; ++i) text.Append(c);
    return text;
  };
  // The owner is measured in UTF-8: a two-byte character counts twice.
  EXPECT_EQ(NS_OK, place("/o", repeated(u'o', LockTable::kOwnerBytes)));
  EXPECT_EQ(NS_ERROR_RESOURCES_SPENT, place("/o", repeated(u'o', LockTable::kOwnerBytes + 1)));
  // U+00E9 takes two bytes in UTF-8, so just over half the limit in characters is already past it
  // in bytes.
  EXPECT_EQ(NS_ERROR_RESOURCES_SPENT,
            place("/o", repeated(u'\u00e9', LockTable::kOwnerBytes / 2 + 1)));
  // Of the three attempts only the first was kept.
  EXPECT_EQ(1u, LocksAt(mProvider, u"/o"));

  for (size_t i = 0; i < LockTable::kLocksPerPath; ++i) ASSERT_EQ(NS_OK, place("/p", small));
  EXPECT_EQ(NS_ERROR_RESOURCES_SPENT, place("/p", small));
  EXPECT_EQ(LockTable::kLocksPerPath, LocksAt(mProvider, u"/p"));

  // One client's locks until its share is spent.
  size_t placed = 0;
  // The assertion stops the loop if the client's share is not enforced: with each lock charged at
  // least kLockBytes, the share cannot hold more than this quotient.
  for (;; ++placed) {
    ASSERT_LT(placed, LockTable::kClientBytes / LockTable::kLockBytes);
    // Every lock gets its own path, so the bound per path stays out of play, and the parents
    // repeat after 1000: number 1234 goes to "/q234/1234".
    const std::string path = "/q" + std::to_string(placed % 1000) + "/" + std::to_string(placed);
    if (place(path.c_str(), small, 10, "one") != NS_OK) break;
  }
  EXPECT_GT(placed, 1000u);
  EXPECT_EQ(NS_ERROR_RESOURCES_SPENT, place("/z", small, 60, "one"));
  // The second client still finds room, which shows that the refusal came from the share of "one"
  // and not from the table as a whole.
  EXPECT_EQ(NS_OK, place("/y", small, 60, "two"));
  EXPECT_EQ(0u, LocksAt(mProvider, u"/z"));
  // Passes the 10 second expiry without running the main loop, so the expired locks are still
  // there when the next placement needs their room.
  vemto::clock::Advance(10'100);
  EXPECT_EQ(NS_OK, place("/z", small, 60, "one"));
}

TEST_F(LockProviderTest, TokensAreFreshAndReportTheirTimeout) {
  RefPtr<nsHttpdLockToken> a = Lock(LockScope::Shared, "/a", 0, nullptr, 10);
  RefPtr<nsHttpdLockToken> b = Lock(LockScope::Shared, "/a", 0, nullptr, 10);
  // The prefix "opaquelocktoken:" is 16 characters long, which leaves 43 for the part that differs
  // between tokens.
  EXPECT_EQ(16u + 43u, a->Token().Length());
  EXPECT_TRUE(StringBeginsWith(a->Token(), "opaquelocktoken:"_ns));
  EXPECT_FALSE(a->Token().Equals(b->Token()));
  uint32_t seconds = 0;
  ASSERT_EQ(NS_OK, a->GetTimeout(&seconds));
  EXPECT_EQ(10u, seconds);
  // 0.2 seconds remain of the 10, and a started second counts as a whole one, so the timeout reads
  // 1 and not 0.
  vemto::clock::Advance(9'800);
  ASSERT_EQ(NS_OK, a->GetTimeout(&seconds));
  EXPECT_EQ(1u, seconds);
}

TEST_F(LockProviderTest, TheTimerSweepsExpiredLocksAndTheTreeGrowsAgain) {
  RefPtr<nsHttpdLockToken> early = Lock(LockScope::Exclusive, "/a/b", 0, nullptr, 10);
  RefPtr<nsHttpdLockToken> late = Lock(LockScope::Exclusive, "/c", 0, nullptr, 20);
  // At 10.1 seconds the early lock is past its end and the late one has 9.9 seconds left.
  EXPECT_TRUE(AdvanceUntil(10'100, [&] { return !InTable(mProvider, early); }));
  EXPECT_TRUE(InTable(mProvider, late));
  bool nullArray = false;
  // With "/a/b" gone nothing needs the node "/a", so the array is null again.
  EXPECT_EQ(0u, LocksAt(mProvider, u"/a", &nullArray));
  EXPECT_TRUE(nullArray);
  // The sweep armed the timer again for the later lock.
  EXPECT_TRUE(AdvanceUntil(10'000, [&] { return !InTable(mProvider, late); }));
  EXPECT_TRUE(InTable(mProvider, Lock(LockScope::Exclusive, "/a/b", 0, nullptr, 10)));
}

TEST_F(LockProviderTest, AHeldLockOutlivesItsExpiryByFiveSecondsAfterTheRequest) {
  RefPtr<nsHttpdLockToken> lock = Lock(LockScope::Exclusive, "/f", 0, nullptr, 1);
  RefPtr<nsHttpdMethodProviderData> data =
      Request("PUT /f HTTP/1.1\r\nIf: (<" + std::string(lock->Token().get()) + ">)\r\n\r\n");
  // The request names the lock's token in its If header, and the hold returned here keeps that
  // lock in use until it is released.
  IfOutcome outcome = CheckIf(data);
  ASSERT_EQ(NS_OK, outcome.rv);
  ASSERT_TRUE(outcome.goOn);
  ASSERT_TRUE(outcome.hold);

  // Two seconds past the expiry. Pending events are drained and Notify is then called directly, so
  // a sweep has surely run before the lock is looked up.
  vemto::clock::Advance(3'000);
  EXPECT_TRUE(vemto::test::DrainEvents());
  ASSERT_EQ(NS_OK, mProvider->Notify(nullptr));
  EXPECT_TRUE(InTable(mProvider, lock));
  uint32_t seconds = 99;
  ASSERT_EQ(NS_OK, lock->GetTimeout(&seconds));
  // Being held keeps the lock in the table but does not extend its timeout, which is clamped at 0.
  EXPECT_EQ(0u, seconds);

  // Dropping the hold gives the expired lock five more seconds, counted from this moment and not
  // from its old expiry.
  outcome.hold = nullptr;
  ASSERT_EQ(NS_OK, lock->GetTimeout(&seconds));
  EXPECT_EQ(5u, seconds);
  // 0.1 seconds of the five remain, so this sweep must keep the lock; the 200 ms below carry it
  // past the end.
  vemto::clock::Advance(4'900);
  ASSERT_EQ(NS_OK, mProvider->Notify(nullptr));
  EXPECT_TRUE(InTable(mProvider, lock));
  EXPECT_TRUE(AdvanceUntil(200, [&] { return !InTable(mProvider, lock); }));
}

// Workers place, check, refresh and remove locks of their own and hold a
// shared one, while the main thread moves time and sweeps.
TEST_F(LockProviderTest, ThreadsWorkOnTheTableDuringSweeps) {
  // 864000 seconds are ten days. At 0.7 seconds a step it would take over 1.2 million steps to
  // expire this lock, so it should outlast the sweeps.
  RefPtr<nsHttpdLockToken> common = Lock(LockScope::Shared, "/common", 0, nullptr, 864000);
  const std::string commonIf = "(<" + std::string(common->Token().get()) + ">)";
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the worker
    // runs.
    workers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread has its own folder, so exclusive locks of different threads do not meet.
        // Within a thread a path returns every five rounds, after its earlier lock was removed:
        // thread 2 in round 7 locks "/w2/f2" for 2 seconds.
        const std::string path = "/w" + std::to_string(t) + "/f" + std::to_string(round % 5);
        RefPtr<nsHttpdLockToken> lock =
            Lock(LockScope::Exclusive, path.c_str(), 0, nullptr, 1 + round % 3);
        RefPtr<nsHttpdMethodProviderData> data =
            Request("PUT " + path + " HTTP/1.1\r\nIf: (<" + std::string(lock->Token().get()) +
                    ">) " + commonIf + "\r\n\r\n");
        IfOutcome outcome = CheckIf(data);
        // Only the result code is checked. The main thread may have moved time past the lock's
        // expiry by now, so goOn, like the allowed flag below, can go either way.
        EXPECT_EQ(NS_OK, outcome.rv);
        bool allowed = false;
        EXPECT_EQ(NS_OK, mProvider->CheckWriteLocks(data, NS_ConvertASCIItoUTF16(path.c_str()),
                                                    true, &allowed));
        EXPECT_EQ(NS_OK, mProvider->RefreshLock(lock, lock->Expiry() + 1'000'000));
        outcome.hold = nullptr;
        // The sweep may have taken it already; either way it is gone after.
        (void)mProvider->RemoveLock(NS_ConvertASCIItoUTF16(path.c_str()), lock->Token());
        EXPECT_FALSE(InTable(mProvider, lock));
      }
      // Counted as the worker's last act, so reaching kThreads means that all rounds are over.
      ++finished;
    });
  }
  EXPECT_TRUE(vemto::test::RunMainLoopUntil(
      [&] {
        // The condition does the work itself: each time it is polled, time moves 0.7 seconds and a
        // sweep runs beside the workers.
        vemto::clock::Advance(700);
        (void)mProvider->Notify(nullptr);
        return finished.load() == kThreads;
      },
      60'000));
  // Joined even after a timeout, since the workers use locals of this test by reference and a
  // joinable thread must not be destroyed.
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(InTable(mProvider, common));
}

}  // namespace

namespace {

std::string Serialized(nsIDOMNode* node) {
  uint32_t length = 0;
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_OK, SerializeAndGetStream(node, &length, getter_AddRefs(stream)));
  std::string text;
  EXPECT_EQ(NS_OK, ReadToEnd(stream, text));
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(LockProviderTest, LockKindsAndActiveLocksAreWrittenAsXml) {
  nsCOMPtr<nsIDOMDocument> document;
  ASSERT_EQ(NS_OK, CreateXMLDocument(getter_AddRefs(document)));
  nsCOMPtr<nsIDOMElement> prop;
  ASSERT_EQ(NS_OK, CreateAndAddElementNS(document, document, u"DAV:"_ns, u"D:prop"_ns,
                                         getter_AddRefs(prop)));
  nsCOMPtr<nsIDOMElement> supported;
  ASSERT_EQ(NS_OK, CreateAndAddElementNS(document, prop, u"DAV:"_ns, u"D:supportedlock"_ns,
                                         getter_AddRefs(supported)));
  ASSERT_EQ(NS_OK, mProvider->AddToSupportedLock(document, supported));
  const std::string kinds = Serialized(supported);
  // Three entries are expected, of which two offer write and all three upload; the one with local
  // scope offers transaction as well.
  EXPECT_EQ(3u, Count(kinds, "<D:lockentry>")) << kinds;
  EXPECT_EQ(2u, Count(kinds, "<D:write/>")) << kinds;
  EXPECT_EQ(3u, Count(kinds, "<D:upload/>")) << kinds;
  EXPECT_NE(std::string::npos,
            kinds.find("<D:lockscope><D:local/></D:lockscope><D:locktype><D:transaction/>"))
      << kinds;

  // Virtual time stands still between placing and writing, so the full 60 seconds appear in the
  // timeout below. The helper sets no owner, hence the empty href expected there.
  RefPtr<nsHttpdLockToken> lock =
      Lock(LockScope::Shared, "/t", vemto::httpengine::kInfiniteLockDepth, nullptr, 60,
           LockKind::Upload);
  nsCOMPtr<nsIDOMElement> discovery;
  ASSERT_EQ(NS_OK, CreateAndAddElementNS(document, prop, u"DAV:"_ns, u"D:lockdiscovery"_ns,
                                         getter_AddRefs(discovery)));
  ASSERT_EQ(NS_OK, lock->AddToLockDiscovery(document, discovery));
  const std::string active = Serialized(discovery);
  for (const char* part :
       {"<D:locktype><D:upload/></D:locktype>", "<D:lockscope><D:shared/></D:lockscope>",
        "<D:depth>infinity</D:depth>", "<D:owner><D:href></D:href></D:owner>",
        "<D:timeout>Second-60</D:timeout>"}) {
    EXPECT_NE(std::string::npos, active.find(part)) << part << "\n" << active;
  }
  EXPECT_NE(std::string::npos,
            active.find("<D:locktoken><D:href>" + std::string(lock->Token().get()) + "</D:href>"))
      << active;
}

}  // namespace
