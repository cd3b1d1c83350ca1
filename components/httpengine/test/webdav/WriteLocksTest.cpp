// The lock check of a storage change: a change (and, for a path that is
// created or removed, its parent) under a shared or exclusive lock goes on
// only when the request submits a covering lock that its user made.
#include <gtest/gtest.h>

#include "LockProviderFixture.h"
#include "vemto/Clock.h"

using vemto::httpengine::kInfiniteLockDepth;
using vemto::httpengine::LockScope;

namespace {

// What a method checks: its path, and the parent too when it creates or
// removes the path (PUT of a new file, DELETE, MKCOL, MOVE's source).
enum Method { WritesPath, CreatesOrRemovesPath };
enum Token { NoToken, ItsToken, OtherToken, ItsTokenUnderNot, ItsTokenAsOtherUser };
enum Placement { NoLock, OnPath, OnParentDepth0, OnParentInfinity, TwoSharedOnPath, LocalOnPath };

class WriteLocksTest : public LockProviderTest {
 protected:
  void TearDown() override {
    mOther = nullptr;
    LockProviderTest::TearDown();
  }

  // Places the locks of `placement` and the unrelated lock "other"; the
  // token text of the lock a request would name.
  std::string Place(Placement placement) {
    NewProvider();
    mOther = Lock(LockScope::Exclusive, "/elsewhere");
    switch (placement) {
      case NoLock:
        return "opaquelocktoken:none";
      case OnPath:
        return Lock(LockScope::Exclusive, "/d/f")->Token().get();
      case OnParentDepth0:
        return Lock(LockScope::Exclusive, "/d")->Token().get();
      case OnParentInfinity:
        return Lock(LockScope::Exclusive, "/d", kInfiniteLockDepth)->Token().get();
      case TwoSharedOnPath:
        Lock(LockScope::Shared, "/d/f");
        return Lock(LockScope::Shared, "/d/f")->Token().get();
      case LocalOnPath:
        return Lock(LockScope::Local, "/d/f")->Token().get();
    }
    return {};
  }

  RefPtr<nsHttpdLockToken> mOther;
};

TEST_F(WriteLocksTest, MethodByPlacementByTokenGivesAllowedOr423) {
  struct Row {
    Method method;
    Placement placement;
    Token token;
    bool allowed;
  };
  const Row rows[] = {
      {WritesPath, NoLock, NoToken, true},
      {CreatesOrRemovesPath, NoLock, NoToken, true},
      {WritesPath, OnPath, NoToken, false},
      {WritesPath, OnPath, ItsToken, true},
      {WritesPath, OnPath, OtherToken, false},
      {WritesPath, OnPath, ItsTokenUnderNot, true},
      {WritesPath, OnPath, ItsTokenAsOtherUser, false},
      {CreatesOrRemovesPath, OnPath, NoToken, false},
      {CreatesOrRemovesPath, OnPath, ItsToken, true},
      {WritesPath, OnParentDepth0, NoToken, true},
      {CreatesOrRemovesPath, OnParentDepth0, NoToken, false},
      {CreatesOrRemovesPath, OnParentDepth0, ItsToken, true},
      {CreatesOrRemovesPath, OnParentDepth0, ItsTokenAsOtherUser, false},
      {WritesPath, OnParentInfinity, NoToken, false},
      {WritesPath, OnParentInfinity, ItsToken, true},
      {CreatesOrRemovesPath, OnParentInfinity, ItsToken, true},
      {CreatesOrRemovesPath, OnParentInfinity, OtherToken, false},
      {WritesPath, TwoSharedOnPath, NoToken, false},
      {WritesPath, TwoSharedOnPath, ItsToken, true},
      {WritesPath, LocalOnPath, NoToken, true},
      {CreatesOrRemovesPath, LocalOnPath, NoToken, true},
  };
  nsCOMPtr<nsIWebserverContext> admin = Admin();
  for (const Row& row : rows) {
    const std::string token = Place(row.placement);
    std::string head = "DELETE /d/f HTTP/1.1\r\n";
    switch (row.token) {
      case NoToken:
        break;
      case ItsToken:
      case ItsTokenAsOtherUser:
        head += "If: (<" + token + ">)\r\n";
        break;
      case OtherToken:
        head += "If: (<" + std::string(mOther->Token().get()) + ">)\r\n";
        break;
      case ItsTokenUnderNot:
        head += "If: (Not <" + token + ">)\r\n";
        break;
    }
    RefPtr<nsHttpdMethodProviderData> data = Request(head + "\r\n");
    if (row.token == ItsTokenAsOtherUser) data->mUserContext = admin;
    bool allowed = !row.allowed;
    ASSERT_EQ(NS_OK, mProvider->CheckWriteLocks(data, u"/d/f"_ns,
                                                row.method == CreatesOrRemovesPath, &allowed));
    EXPECT_EQ(row.allowed, allowed)
        << head << " method " << row.method << " placement " << row.placement;
  }
}

TEST_F(WriteLocksTest, AnExpiredLockBlocksNothingAndTheRootHasNoParent) {
  Lock(LockScope::Exclusive, "/d/f", 0, nullptr, 1);
  Lock(LockScope::Exclusive, "/", 0, nullptr, 60);
  RefPtr<nsHttpdMethodProviderData> data = Request("PUT /d/f HTTP/1.1\r\n\r\n");
  bool allowed = false;
  ASSERT_EQ(NS_OK, mProvider->CheckWriteLocks(data, u"/d/f"_ns, false, &allowed));
  EXPECT_FALSE(allowed);
  vemto::clock::Advance(1'000);
  ASSERT_EQ(NS_OK, mProvider->CheckWriteLocks(data, u"/d/f"_ns, false, &allowed));
  EXPECT_TRUE(allowed);
  ASSERT_EQ(NS_OK, mProvider->CheckWriteLocks(data, u"/"_ns, false, &allowed));
  EXPECT_FALSE(allowed);
  ASSERT_EQ(NS_OK, mProvider->CheckWriteLocks(data, u"/x"_ns, true, &allowed));
  EXPECT_FALSE(allowed);
}

}  // namespace
