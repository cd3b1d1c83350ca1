// The lock table alone: conflicts between scopes and depths, the paths of
// the tree, the locks of a path, what the table costs and who may add to it,
// walks of paths deeper than a stack, and the seconds a lock has left.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// `others`: the other keys of the path's resource.
RefPtr<nsHttpdLockToken> MakeLock(LockScope scope, const nsAString& path, uint32_t depth = 0,
                                  const char* client = "",
                                  const std::vector<const char16_t*>& others = {}) {
  static int counter = 0;
  LockDescription description;
  description.scope = scope;
  description.depth = depth;
  description.expiry = 1'000'000;
  description.decodedPath.Assign(path);
  description.client.Assign(client);
  for (const char16_t* other : others) description.otherKeys.emplace_back(other);
  nsAutoCString token("opaquelocktoken:t"_ns);
  token.AppendInt(++counter);
  return new nsHttpdLockToken(std::move(description), token, u""_ns, nullptr);
}

RefPtr<nsHttpdLockToken> MakeLock(LockScope scope, const char16_t* path, uint32_t depth = 0,
                                  const char* client = "") {
  return MakeLock(scope, nsDependentString(path), depth, client);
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

// A lock of a resource with several spellings (a file a file system
// mounted inside a folder holds: its own key on that file system, its
// other key below the folder on the one above it).
RefPtr<nsHttpdLockToken> MakeSpelledLock(LockScope scope, const char16_t* key,
                                         const std::vector<const char16_t*>& others,
                                         uint32_t depth) {
  return MakeLock(scope, nsDependentString(key), depth, "", others);
}

// Two locks whose scopes reach one file meet whichever of its spellings
// each was taken by: above the new lock through its other keys, below it
// through theirs.
TEST(LockTable, LocksMeetUnderEveryKeyOfTheirResource) {
  struct Spelled {
    LockScope scope;
    const char16_t* key;
    std::vector<const char16_t*> others;
    uint32_t depth;
  };
  struct Row {
    const char* name;
    Spelled existing;
    Spelled wanted;
    bool placed;
  };
  const uint32_t inf = kInfiniteLockDepth;
  const Spelled inner{X, u"/.T/f", {u"/.R/d/m/f"}, 0};
  const Row rows[] = {
      {"folder infinity over a file inside the mount", inner, {X, u"/.R/d", {}, inf}, false},
      {"file inside the mount under a folder infinity", {X, u"/.R/d", {}, inf}, inner, false},
      {"folder depth 0 beside the file", inner, {X, u"/.R/d", {}, 0}, true},
      {"shared with shared", {S, u"/.T/f", {u"/.R/d/m/f"}, 0}, {S, u"/.R/d", {}, inf}, true},
      {"a sibling folder", inner, {X, u"/.R/e", {}, inf}, true},
      {"the mount's root, depth 1 from its folder",
       {X, u"/.T", {u"/.R/d/m"}, 0},
       {X, u"/.R/d", {}, 1},
       false},
      {"a file below the mount's root under its lock",
       {X, u"/.T", {u"/.R/d/m"}, inf},
       {X, u"/.T/g", {u"/.R/d/m/g"}, 0},
       false},
      {"another file of the mount", inner, {X, u"/.T/g", {u"/.R/d/m/g"}, 0}, true},
  };
  for (const Row& row : rows) {
    LockTable table;
    const Spelled& e = row.existing;
    const Spelled& w = row.wanted;
    ASSERT_TRUE(table.Place(MakeSpelledLock(e.scope, e.key, e.others, e.depth))) << row.name;
    const size_t nodes = table.Nodes();
    EXPECT_EQ(row.placed, table.Place(MakeSpelledLock(w.scope, w.key, w.others, w.depth)))
        << row.name;
    if (!row.placed) {
      EXPECT_EQ(nodes, table.Nodes()) << row.name;
    }
  }
}

// A lock filed under several keys is one lock: met once by the walks,
// covering under any key, and gone from every key with its nodes and bytes
// whichever way it goes.
TEST(LockTable, ALockUnderSeveralKeysIsOneLock) {
  auto place = [](LockTable& table) {
    RefPtr<nsHttpdLockToken> lock =
        MakeSpelledLock(X, u"/.T/f", {u"/.R/d/m/f", u"/.R/l/f"}, kInfiniteLockDepth);
    EXPECT_TRUE(table.Place(lock));
    return lock;
  };
  LockTable table;
  RefPtr<nsHttpdLockToken> lock = place(table);
  EXPECT_EQ(8u, table.Nodes());  // .T f, .R d m f, l f
  EXPECT_EQ(LockTable::ClientCost(*lock), table.ClientBytes(""_ns));
  for (const char16_t* path : {u"/.T/f/x", u"/.R/d/m/f", u"/.R/l/f/y"}) {
    EXPECT_TRUE(vemto::httpengine::LockCovers(*lock, nsDependentString(path)));
    EXPECT_EQ(1u, table.CoveringLocks(nsDependentString(path)).size());
  }
  EXPECT_FALSE(vemto::httpengine::LockCovers(*lock, u"/.R/d"_ns));
  EXPECT_EQ(1u, table.LocksBelow(u"/.R"_ns).size());
  EXPECT_EQ(1u, table.LocksBelow(u"/"_ns).size());

  struct Way {
    const char* name;
    std::function<bool(LockTable&, nsHttpdLockToken&)> end;
  };
  const Way ways[] = {
      {"removed by its own key",
       [](LockTable& t, nsHttpdLockToken& l) {
         return t.Remove(u"/.T/f"_ns, l.Token()) != nullptr;
       }},
      {"removed by another key",
       [](LockTable& t, nsHttpdLockToken& l) {
         return t.Remove(u"/.R/l/f"_ns, l.Token()) != nullptr;
       }},
      {"ended with a folder of another key",
       [](LockTable& t, nsHttpdLockToken&) { return t.RemoveAtAndBelow(u"/.R/d"_ns).size() == 1; }},
      {"expired", [](LockTable& t, nsHttpdLockToken&) { return t.Sweep(2'000'000) == INT64_MAX; }},
  };
  for (const Way& way : ways) {
    LockTable fresh;
    RefPtr<nsHttpdLockToken> placed = place(fresh);
    EXPECT_TRUE(way.end(fresh, *placed)) << way.name;
    EXPECT_EQ(nullptr, fresh.Find(placed->Token())) << way.name;
    EXPECT_TRUE(fresh.IsEmpty()) << way.name;
    EXPECT_EQ(0u, fresh.Nodes()) << way.name;
    EXPECT_EQ(0u, fresh.Bytes()) << way.name;
    EXPECT_EQ(0u, fresh.ClientBytes(""_ns)) << way.name;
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
  // Its nodes go with it.
  EXPECT_EQ(nullptr, table.LocksAt(u"/a"_ns));
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(0u, table.Nodes());
  EXPECT_EQ(0u, table.Bytes());
}

// The table costs what it holds: a node lives while a lock on it or below
// it does, whichever way the lock goes (removed, ended with its resource,
// expired), and the bytes charged come back to zero.
TEST(LockTable, NodesLiveOnlyWhileALockNeedsThem) {
  LockTable table;
  RefPtr<nsHttpdLockToken> c = MakeLock(S, u"/a/b/c", 0, "one");
  RefPtr<nsHttpdLockToken> d = MakeLock(S, u"/a/b/d", 0, "one");
  RefPtr<nsHttpdLockToken> x = MakeLock(S, u"/a/x", 0, "two");
  RefPtr<nsHttpdLockToken> top = MakeLock(S, u"/a", kInfiniteLockDepth, "two");
  for (auto* lock : {c.get(), d.get(), x.get(), top.get()}) ASSERT_TRUE(table.Place(lock));
  EXPECT_EQ(5u, table.Nodes());  // a, b, c, d, x
  EXPECT_EQ(LockTable::ClientCost(*c) + LockTable::ClientCost(*d), table.ClientBytes("one"_ns));

  ASSERT_EQ(c, table.Remove(u"/a/b/c"_ns, c->Token()));
  EXPECT_EQ(4u, table.Nodes());
  EXPECT_EQ(LockTable::ClientCost(*d), table.ClientBytes("one"_ns));

  // The resource /a/b goes: its locks and those below it end.
  const LockTable::LockList ended = table.RemoveAtAndBelow(u"/a/b/"_ns);
  ASSERT_EQ(1u, ended.size());
  EXPECT_EQ(d, ended[0]);
  EXPECT_EQ(nullptr, table.Find(d->Token()));
  EXPECT_EQ(nullptr, table.LocksAt(u"/a/b"_ns));
  EXPECT_EQ(2u, table.Nodes());
  EXPECT_EQ(0u, table.ClientBytes("one"_ns));
  EXPECT_TRUE(table.RemoveAtAndBelow(u"/nothing"_ns).empty());

  x->SetExpiry(5'000'000);
  EXPECT_EQ(5'000'000, table.Sweep(2'000'000));
  EXPECT_EQ(nullptr, table.Find(top->Token()));
  EXPECT_EQ(2u, table.Nodes());
  table.Sweep(6'000'000);
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(0u, table.Nodes());
  EXPECT_EQ(0u, table.Bytes());
  EXPECT_EQ(0u, table.ClientBytes("two"_ns));
}

nsString DeepPath(const char* top, size_t levels) {
  nsString path;
  path.AppendASCII(top);
  for (size_t i = 0; i < levels; ++i) path.Append(u"/s"_ns);
  return path;
}

// Room is counted in bytes, nodes included: one client's deep locks take its
// share and no more, the others still find room, and the table as a whole
// stays within its bytes. What goes gives its room back.
TEST(LockTable, RoomIsCountedInBytesAndSharedBetweenClients) {
  LockTable table;
  constexpr size_t kLevels = 200;
  auto place = [&](const char* client, int n) {
    const std::string top = "/" + std::string(client) + std::to_string(n);
    RefPtr<nsHttpdLockToken> lock = MakeLock(X, DeepPath(top.c_str(), kLevels), 0, client);
    if (!table.HasRoomFor(*lock)) return RefPtr<nsHttpdLockToken>();
    EXPECT_TRUE(table.Place(lock));
    return lock;
  };
  std::vector<RefPtr<nsHttpdLockToken>> first;
  while (RefPtr<nsHttpdLockToken> lock = place("a", int(first.size()))) first.push_back(lock);
  ASSERT_FALSE(first.empty());
  EXPECT_LE(table.ClientBytes("a"_ns), LockTable::kClientBytes);
  EXPECT_GE(table.Nodes(), first.size() * kLevels);
  // Another client is not refused for the first one's locks.
  EXPECT_TRUE(place("b", 0));

  // Clients enough to fill the table: then nobody gets more.
  for (char client = 'c'; client < 'z'; ++client) {
    const std::string name(1, client);
    for (int n = 0; place(name.c_str(), n); ++n) {
    }
  }
  EXPECT_LE(table.Bytes(), LockTable::kTableBytes);
  EXPECT_FALSE(place("z", 0));
  const size_t full = table.Bytes();

  ASSERT_TRUE(table.Remove(first.back()->Key(), first.back()->Token()));
  EXPECT_GT(full - table.Bytes(), kLevels * LockTable::kNodeBytes);
  EXPECT_TRUE(place("z", 0));
}

// The keys a transaction lock keeps for its commit are charged to the
// table and to its client, once each, within the client's share, and come
// back when the lock goes.
TEST(LockTable, KeysEndedAtACommitAreChargedUntilTheLockGoes) {
  LockTable table;
  RefPtr<nsHttpdLockToken> lock = MakeLock(L, u"/t", 0, "a");
  ASSERT_TRUE(table.Place(lock));
  const size_t placed = table.Bytes();
  const size_t client = table.ClientBytes("a"_ns);
  ASSERT_TRUE(table.KeepEndAtCommit(*lock, u"/d/f"_ns));
  ASSERT_TRUE(table.KeepEndAtCommit(*lock, u"/d/f"_ns));
  EXPECT_EQ(1u, lock->EndsAtCommit().size());
  EXPECT_GT(table.Bytes(), placed);
  EXPECT_EQ(table.Bytes() - placed, table.ClientBytes("a"_ns) - client);

  // Up to the client's share, not past it.
  const nsString longKey(u"/"_ns + nsString(std::u16string(4000, u'k').c_str()));
  size_t kept = 0;
  for (;; ++kept) {
    nsString key(longKey);
    key.AppendInt(uint32_t(kept));
    if (!table.KeepEndAtCommit(*lock, key)) break;
  }
  EXPECT_GT(kept, 0u);
  EXPECT_LE(table.ClientBytes("a"_ns), LockTable::kClientBytes);
  EXPECT_EQ(kept + 1, lock->EndsAtCommit().size());

  ASSERT_EQ(lock, table.Remove(u"/t"_ns, lock->Token()));
  EXPECT_EQ(0u, table.Bytes());
  EXPECT_EQ(0u, table.ClientBytes("a"_ns));
}

// Paths far deeper than a thread's stack could walk by recursion: placing,
// the conflict check below a new lock, the locks below a path, ending them,
// the sweep and the table's end all walk in loops.
TEST(LockTable, PathsDeeperThanAStackAreWalkedInLoops) {
  constexpr size_t kLevels = 100'000;
  auto table = std::make_unique<LockTable>();
  const nsString deep = DeepPath("/top", kLevels);
  RefPtr<nsHttpdLockToken> shared = MakeLock(S, deep);
  ASSERT_TRUE(table->Place(shared));
  ASSERT_TRUE(table->Place(MakeLock(S, u"/top", kInfiniteLockDepth)));
  EXPECT_FALSE(table->Place(MakeLock(X, u"/top", kInfiniteLockDepth)));
  EXPECT_EQ(1u, table->LocksBelow(u"/top"_ns).size());
  EXPECT_EQ(2u, table->CoveringLocks(deep).size());
  EXPECT_EQ(2u, table->RemoveAtAndBelow(u"/top"_ns).size());
  EXPECT_TRUE(table->IsEmpty());

  ASSERT_TRUE(table->Place(MakeLock(S, deep)));
  table->Sweep(2'000'000);
  EXPECT_TRUE(table->IsEmpty());
  ASSERT_TRUE(table->Place(MakeLock(S, deep)));
  table.reset();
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
