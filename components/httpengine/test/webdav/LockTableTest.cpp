// The lock table alone: conflicts between scopes and depths, the paths of
// the tree, the locks of a path and the seconds a lock has left.
#include <gtest/gtest.h>

#include "webdav/LockTable.h"

using vemto::httpengine::kInfiniteLockDepth;
using vemto::httpengine::LockDescription;
using vemto::httpengine::LockPathSegments;
using vemto::httpengine::LockScope;
using vemto::httpengine::LockTable;

namespace {

constexpr LockScope S = LockScope::Shared;
constexpr LockScope X = LockScope::Exclusive;
constexpr LockScope L = LockScope::Local;

RefPtr<nsHttpdLockToken> MakeLock(LockScope scope, const char16_t* path, uint32_t depth = 0) {
  static int counter = 0;
  LockDescription description;
  description.scope = scope;
  description.depth = depth;
  description.expiry = 1'000'000;
  description.decodedPath.Assign(path);
  nsAutoCString token("opaquelocktoken:t"_ns);
  token.AppendInt(++counter);
  return new nsHttpdLockToken(std::move(description), token, u""_ns, nullptr);
}

struct Placement {
  LockScope scope;
  const char16_t* path;
  uint32_t depth;
};

TEST(LockTable, NewLocksConflictByScopeAndReach) {
  struct Row {
    const char* name;
    std::vector<Placement> existing;
    Placement wanted;
    bool placed;
  };
  const uint32_t inf = kInfiniteLockDepth;
  const Row rows[] = {
      {"two shared coexist", {{S, u"/a", 0}}, {S, u"/a", 0}, true},
      {"exclusive after shared", {{S, u"/a", 0}, {S, u"/a", 0}}, {X, u"/a", 0}, false},
      {"shared after exclusive", {{X, u"/a", 0}}, {S, u"/a", 0}, false},
      {"local over exclusive", {{X, u"/a", inf}}, {L, u"/a", 0}, true},
      {"exclusive over local", {{L, u"/a", 0}}, {X, u"/a", inf}, true},
      {"depth 0 does not reach the child", {{X, u"/a", 0}}, {X, u"/a/b", 0}, true},
      {"depth 1 reaches the child", {{X, u"/a", 1}}, {X, u"/a/b", 0}, false},
      {"depth 1 not the grandchild", {{X, u"/a", 1}}, {X, u"/a/b/c", 0}, true},
      {"infinity reaches all below", {{X, u"/a", inf}}, {X, u"/a/b/c", 0}, false},
      {"infinity over a lock deep below", {{X, u"/a/b/c", 0}}, {X, u"/a", inf}, false},
      {"depth 1 over a grandchild", {{X, u"/a/b/c", 0}}, {X, u"/a", 1}, true},
      {"depth 1 over a child", {{X, u"/a/b", 0}}, {X, u"/a", 1}, false},
      {"shared below shared infinity", {{S, u"/a", inf}}, {S, u"/a/b", inf}, true},
      {"root infinity", {{X, u"/", inf}}, {S, u"/x/y", 0}, false},
      {"siblings", {{X, u"/a", inf}}, {X, u"/b", inf}, true},
      {"trailing slash is the same node", {{X, u"/a/", 0}}, {X, u"/a", 0}, false},
      {"empty segment is its own node", {{X, u"/a//b", 0}}, {X, u"/a/b", 0}, true},
  };
  for (const Row& row : rows) {
    LockTable table;
    for (const auto& p : row.existing) {
      ASSERT_TRUE(table.Place(MakeLock(p.scope, p.path, p.depth))) << row.name;
    }
    EXPECT_EQ(row.placed,
              table.Place(MakeLock(row.wanted.scope, row.wanted.path, row.wanted.depth)))
        << row.name;
  }
}

TEST(LockTable, ARefusedLockLeavesNoNodesBehind) {
  LockTable table;
  ASSERT_TRUE(table.Place(MakeLock(X, u"/a", kInfiniteLockDepth)));
  EXPECT_FALSE(table.Place(MakeLock(X, u"/a/b/c", 0)));
  EXPECT_EQ(nullptr, table.LocksAt(u"/a/b"_ns));
  ASSERT_TRUE(table.Place(MakeLock(X, u"/d/e", 0)));
  EXPECT_FALSE(table.Place(MakeLock(X, u"/d", kInfiniteLockDepth)));
  EXPECT_EQ(1u, table.LocksAt(u"/d/e"_ns)->size());
}

TEST(LockTable, PathsCutIntoSegments) {
  using Segments = std::vector<std::u16string>;
  EXPECT_EQ(Segments{}, LockPathSegments(u"/"_ns));
  EXPECT_EQ((Segments{u"a", u"b"}), LockPathSegments(u"/a/b"_ns));
  EXPECT_EQ((Segments{u"a", u"b"}), LockPathSegments(u"/a/b/"_ns));
  EXPECT_EQ((Segments{u"a", u"", u"b"}), LockPathSegments(u"/a//b"_ns));
}

TEST(LockTable, LocksOfAPathAndRemoval) {
  LockTable table;
  EXPECT_EQ(nullptr, table.LocksAt(u"/a"_ns));
  RefPtr<nsHttpdLockToken> below = MakeLock(X, u"/a/b");
  ASSERT_TRUE(table.Place(below));
  ASSERT_NE(nullptr, table.LocksAt(u"/a"_ns));
  EXPECT_TRUE(table.LocksAt(u"/a"_ns)->empty());
  EXPECT_EQ(1u, table.LocksAt(u"/a/b/"_ns)->size());
  EXPECT_EQ(below, table.Find(below->Token()));

  EXPECT_EQ(nullptr, table.Remove(u"/a"_ns, below->Token()));
  EXPECT_EQ(below, table.Remove(u"/a/b"_ns, below->Token()));
  EXPECT_EQ(nullptr, table.Find(below->Token()));
  // The node stays until the sweep.
  ASSERT_NE(nullptr, table.LocksAt(u"/a/b"_ns));
  EXPECT_TRUE(table.LocksAt(u"/a/b"_ns)->empty());
  table.Sweep(0);
  EXPECT_TRUE(table.IsEmpty());
}

TEST(LockTable, CoveringLocksFollowDepth) {
  LockTable table;
  ASSERT_TRUE(table.Place(MakeLock(S, u"/a", 1)));
  ASSERT_TRUE(table.Place(MakeLock(S, u"/a/b", 0)));
  ASSERT_TRUE(table.Place(MakeLock(S, u"/", 0)));
  EXPECT_EQ(2u, table.CoveringLocks(u"/a/b"_ns).size());
  EXPECT_EQ(0u, table.CoveringLocks(u"/a/b/c"_ns).size());
  EXPECT_EQ(1u, table.CoveringLocks(u"/a/x"_ns).size());
  EXPECT_EQ(1u, table.CoveringLocks(u"/"_ns).size());
}

TEST(LockTable, SweepKeepsHeldAndLiveLocks) {
  LockTable table;
  RefPtr<nsHttpdLockToken> held = MakeLock(S, u"/a/held");
  RefPtr<nsHttpdLockToken> expired = MakeLock(S, u"/a/gone");
  RefPtr<nsHttpdLockToken> live = MakeLock(S, u"/b");
  live->SetExpiry(3'000'000);
  held->RaiseUseCount();
  for (auto* lock : {held.get(), expired.get(), live.get()}) ASSERT_TRUE(table.Place(lock));

  EXPECT_EQ(3'000'000, table.Sweep(2'000'000));
  EXPECT_EQ(held, table.Find(held->Token()));
  EXPECT_EQ(nullptr, table.Find(expired->Token()));
  EXPECT_EQ(nullptr, table.LocksAt(u"/a/gone"_ns));
  EXPECT_EQ(live, table.Find(live->Token()));
}

TEST(LockToken, SecondsLeftRoundUpAndClamp) {
  struct Row {
    int64_t expiry, now;
    uint32_t seconds;
  };
  const Row rows[] = {
      {200'000, 0, 1},
      {1'000'000, 0, 1},
      {1'000'001, 0, 2},
      {0, 0, 0},
      {0, 5'000'000, 0},
      {INT64_MAX, INT64_MIN, 4294967295u},
      {INT64_MAX, 0, 4294967295u},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.seconds, nsHttpdLockToken::SecondsLeft(row.expiry, row.now)) << row.expiry;
  }
}

}  // namespace
