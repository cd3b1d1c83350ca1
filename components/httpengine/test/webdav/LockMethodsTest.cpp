// LOCK and UNLOCK as a request makes them: the lock a body asks for, its
// timeout and depth, the refusals, refreshes through the If text, and
// UNLOCK with and without a commit. Locks belong to the user who made them.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "LockProviderFixture.h"
#include "nsIWebserverIOTransaction.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "response/nsHttpdResponse.h"
#include "vemto/Clock.h"
#include "vemto/StubTransaction.h"
#include "vemto/TestMainLoop.h"
#include "webdav/ChangeHold.h"
#include "webdav/LockTimeout.h"
#include "webdav/LockXml.h"

using vemto::httpengine::kInfiniteLockDepth;
using vemto::httpengine::LockScope;
using vemto::httpengine::LockTable;

namespace {

// D is bound to DAV: here, so the parts passed in must use that prefix. An empty part leaves its
// element out.
std::string LockInfo(const std::string& scope, const std::string& type, const std::string& owner) {
  return "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\">" + scope + type + owner +
         "</D:lockinfo>";
}

const std::string kExclusive = "<D:lockscope><D:exclusive/></D:lockscope>";
const std::string kShared = "<D:lockscope><D:shared/></D:lockscope>";
// RFC 4918 defines the exclusive and shared scopes and the write type; local, like transaction and
// upload below, goes beyond it.
const std::string kLocal = "<D:lockscope><D:local/></D:lockscope>";
const std::string kWrite = "<D:locktype><D:write/></D:locktype>";
const std::string kTransaction = "<D:locktype><D:transaction/></D:locktype>";
const std::string kUpload = "<D:locktype><D:upload/></D:locktype>";
const std::string kOwner = "<D:owner><D:href>http://example.org/me</D:href></D:owner>";
const std::string kCommit =
    "<D:transactioninfo xmlns:D=\"DAV:\"><D:transactionstatus><D:commit/></D:transactionstatus>"
    "</D:transactioninfo>";
// The same shape as kCommit with abort in place of commit: a well-formed body that asks for no
// commit.
const std::string kNoCommit =
    "<D:transactioninfo xmlns:D=\"DAV:\"><D:transactionstatus><D:abort/></D:transactionstatus>"
    "</D:transactioninfo>";

// A transaction whose commit gives a chosen result.
class CommitDouble final : public vemto::test::StubTransaction {
 public:
  explicit CommitDouble(nsresult result) : mResult(result) {}
  NS_IMETHOD Commit() override {
    ++mCommits;
    return mResult;
  }
  NS_IMETHOD Abort() override { return NS_OK; }
  int mCommits = 0;
  nsresult mResult;

 private:
  ~CommitDouble() override = default;
};

// Registers CommitDouble transactions, or refuses to make any.
class TransactionsDouble final : public nsIWebserverIOTransactionManager {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetTransaction(const nsACString& key, nsIWebserverIOTransaction** result) override {
    auto found = mNamed.find(std::string(key.BeginReading(), key.Length()));
    if (found == mNamed.end()) return NS_ERROR_FAILURE;
    // The caller's out parameter takes over one reference, so it is added by hand; the map keeps
    // its own.
    found->second.get()->AddRef();
    *result = found->second.get();
    return NS_OK;
  }
  NS_IMETHOD CreateTransaction(const nsACString& key, nsIWebserverIOTransaction** result) override {
    // Refused before anything is registered, so the map stays as it was.
    if (mRefuse) return NS_ERROR_OUT_OF_MEMORY;
    // The result is copied when the transaction is made. A later change of mCommitResult reaches
    // only transactions made afterwards; an existing one is changed through its own mResult.
    RefPtr<CommitDouble> made = new CommitDouble(mCommitResult);
    mNamed[std::string(key.BeginReading(), key.Length())] = made;
    made.forget(result);
    return NS_OK;
  }
  NS_IMETHOD CreateAnonymousTransaction(nsIWebserverIOTransaction**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD RemoveTransaction(const nsACString& key) override {
    mNamed.erase(std::string(key.BeginReading(), key.Length()));
    return NS_OK;
  }
  bool mRefuse = false;
  nsresult mCommitResult = NS_OK;
  std::map<std::string, RefPtr<CommitDouble>> mNamed;

 private:
  ~TransactionsDouble() = default;
};
NS_IMPL_ISUPPORTS(TransactionsDouble, nsIWebserverIOTransactionManager)

struct Answer {
  uint16_t status = 0;
  // The token without its angle brackets, empty when no Lock-Token header came back.
  nsCString token;
  // What DealMethod returned, kept apart from the status: a failed commit shows here.
  nsresult rv = NS_OK;
};

class LockMethodsTest : public LockProviderTest {
 protected:
  void SetUp() override {
    LockProviderTest::SetUp();
    mAdmin = Admin();
  }
  void TearDown() override {
    mAdmin = nullptr;
    LockProviderTest::TearDown();
  }

  // Runs the method for `head` (request line and header lines) and `body`.
  Answer Run(const std::string& head, const std::string& body = "",
             nsIWebserverContext* user = nullptr) {
    RefPtr<nsHttpdMethodProviderData> data = Request(head + "\r\n");
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(stream),
                                              nsDependentCString(body.c_str(), body.size())));
    data->mBody = stream;
    data->mBodyLength = body.size();
    // No user means the admin, so Run cannot make an anonymous request. Tests that need one build
    // it with Request.
    data->mUserContext = user ? user : mAdmin.get();
    Answer answer;
    answer.rv = mProvider->DealMethod(data);
    answer.status = data->Response().Status();
    if (const nsCString* header = data->Response().FindHeader("Lock-Token"_ns)) {
      // Strips the angle brackets: a header of 19 characters, <opaquelocktoken:a>, gives the 17
      // from position 1. The test on the length keeps the unsigned subtraction from wrapping on a
      // shorter header.
      if (header->Length() > 2) answer.token = Substring(*header, 1, header->Length() - 2);
    }
    data->mBody = nullptr;
    return answer;
  }

  // The provider uses the double from here on, so it must be set before the LOCK under test. The
  // returned reference lets the test steer it and look into it.
  RefPtr<TransactionsDouble> UseTransactionsDouble() {
    RefPtr<TransactionsDouble> transactions = new TransactionsDouble();
    mProvider->SetTransactionManager(transactions);
    return transactions;
  }

  RefPtr<nsHttpdLockToken> Find(const nsACString& token) {
    nsCOMPtr<nsIHttpdLockToken> found;
    if (NS_FAILED(mProvider->GetLockToken(nullptr, token, getter_AddRefs(found)))) return nullptr;
    return static_cast<nsHttpdLockToken*>(found.get());
  }

  nsCOMPtr<nsIWebserverContext> mAdmin;
};

TEST(LockTimeoutTest, TheWishIsCappedAndAnythingElseGetsTheMaximum) {
  struct Row {
    const char* header;
    int32_t seconds;
  };
  // Second-99999 is cut to the maximum of 300, and zero, negative, unreadable or overflowing
  // numbers get 300 too. The word Second is case-sensitive. In the list the entry with seconds
  // decides over Infinite and gives 120. Numbers follow the C prefixes, so 0x10 is 16 and 010 is
  // 8.
  const Row rows[] = {
      {"", 300},
      {"Second-60", 60},
      {"Infinite", 300},
      {"Second-99999", 300},
      {"Second-0", 300},
      {"Second--5", 300},
      {"Infinite, Second-120", 120},
      {"second-60", 300},
      {"Second-0x10", 16},
      {"Second-010", 8},
      {"Second-abc", 300},
      {"Second-99999999999999999999", 300},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.seconds, vemto::httpengine::LockSeconds(row.header, 300)) << row.header;
}

TEST_F(LockMethodsTest, TheMaximumComesFromThePreference) {
  // Without preferences, or with a value of 0, the maximum falls back to 300.
  EXPECT_EQ(300, vemto::httpengine::LockMaxSeconds(nullptr));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(vemto::httpengine::kLockMaxTimeoutPref, 0));
  EXPECT_EQ(300, vemto::httpengine::LockMaxSeconds(mPrefs));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(vemto::httpengine::kLockMaxTimeoutPref, 30));
  EXPECT_EQ(30, vemto::httpengine::LockMaxSeconds(mPrefs));
  const Answer answer =
      Run("LOCK /f HTTP/1.1\r\nTimeout: Second-60\r\n", LockInfo(kExclusive, kWrite, kOwner));
  ASSERT_EQ(200, answer.status);
  RefPtr<nsHttpdLockToken> lock = Find(answer.token);
  ASSERT_TRUE(lock);
  // The wish of 60 seconds is cut to the 30 just set. Expiry counts in microseconds, so 30 seconds
  // are 30'000'000. The comparison is exact and needs a clock that stands still between the LOCK
  // and this line.
  EXPECT_EQ(vemto::clock::NowMicroseconds() + 30'000'000, lock->Expiry());
}

TEST_F(LockMethodsTest, ALockInfoBodyPlacesALockOfThatKind) {
  struct Row {
    const char* name;
    std::string head;
    std::string body;
    LockScope scope;
    uint32_t depth;
    bool transactional;
    bool committable;
  };
  // Without a type the lock is a plain write lock. The local scope gives depth 0 even when the
  // request asks for infinity. Of two scopes the later one counts, so exclusive followed by shared
  // gives shared. The transaction and upload types are transactional; of the kinds here, upload
  // alone cannot be committed.
  const Row rows[] = {
      {"plain", "", LockInfo(kExclusive, kWrite, kOwner), LockScope::Exclusive, 0, false, true},
      {"no type", "", LockInfo(kShared, "", "<D:owner>me</D:owner>"), LockScope::Shared, 0, false,
       true},
      {"infinity", "Depth: infinity\r\n", LockInfo(kExclusive, kWrite, kOwner),
       LockScope::Exclusive, kInfiniteLockDepth, false, true},
      {"local keeps depth 0", "Depth: infinity\r\n", LockInfo(kLocal, kTransaction, kOwner),
       LockScope::Local, 0, true, true},
      {"upload", "", LockInfo(kShared, kUpload, kOwner), LockScope::Shared, 0, true, false},
      {"later scope wins", "", LockInfo(kExclusive + kShared, kWrite, kOwner), LockScope::Shared, 0,
       false, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    // Each row locks a path of its own, /f0, /f1 and so on, because the locks of earlier rows stay
    // and an exclusive one would answer 423.
    const std::string path = "/f" + std::to_string(n++);
    const Answer answer = Run("LOCK " + path + " HTTP/1.1\r\n" + row.head, row.body);
    ASSERT_EQ(200, answer.status) << row.name;
    RefPtr<nsHttpdLockToken> lock = Find(answer.token);
    ASSERT_TRUE(lock) << row.name;
    EXPECT_TRUE(StringBeginsWith(answer.token, "opaquelocktoken:"_ns)) << row.name;
    EXPECT_EQ(row.scope, lock->Scope()) << row.name;
    EXPECT_EQ(row.depth, lock->Depth()) << row.name;
    EXPECT_EQ(row.transactional, lock->Transactional()) << row.name;
    EXPECT_EQ(row.committable, lock->Committable()) << row.name;
    EXPECT_TRUE(lock->Creator().EqualsLiteral("admin")) << row.name;
    // No row sends a Timeout, so each lock gets the maximum: 300 seconds, or 300'000'000
    // microseconds.
    EXPECT_EQ(vemto::clock::NowMicroseconds() + 300'000'000, lock->Expiry()) << row.name;
    if (row.transactional) {
      // The transaction is registered under the very token text the answer gave, so the token is
      // all that is needed to find it.
      nsCOMPtr<nsIWebserverIOTransactionManager> transactions =
          do_GetService(NS_WEBSERVERIOTRANSACTIONMANAGER_CONTRACTID);
      nsCOMPtr<nsIWebserverIOTransaction> transaction;
      EXPECT_EQ(NS_OK, transactions->GetTransaction(answer.token, getter_AddRefs(transaction)))
          << row.name;
    }
  }
}

TEST_F(LockMethodsTest, ABodyThatAsksForNoUsableLockAndNoRefreshIs400) {
  // The bodies fail in different ways: no owner, an empty owner, no scope, the type read, an owner
  // holding an unknown element, a foreign element, no namespace, another root, a cut end, and a
  // document type with an external entity. The empty body counts as a refresh, which fails for
  // want of an If header.
  const char* const bodies[] = {
      "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope></D:lockinfo>",
      "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:owner/>"
      "</D:lockinfo>",
      "<D:lockinfo xmlns:D=\"DAV:\"><D:locktype><D:write/></D:locktype><D:owner>me</D:owner>"
      "</D:lockinfo>",
      "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:read/>"
      "</D:locktype><D:owner>me</D:owner></D:lockinfo>",
      "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:owner><D:who>me"
      "</D:who></D:owner></D:lockinfo>",
      "<D:lockinfo xmlns:D=\"DAV:\" xmlns:X=\"x:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<X:extra/><D:owner>me</D:owner></D:lockinfo>",
      "<lockinfo><lockscope><exclusive/></lockscope><owner>me</owner></lockinfo>",
      "<D:propfind xmlns:D=\"DAV:\"/>",
      "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:owner>me",
      "<?xml version=\"1.0\"?><!DOCTYPE D:lockinfo [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:owner>&x;</D:owner></D:lockinfo>",
      "",
  };
  for (const char* body : bodies) {
    EXPECT_EQ(400, Run("LOCK /f HTTP/1.1\r\n", body).status) << body;
  }
  // A lock has depth 0 or infinity: one level is refused, good body or not.
  EXPECT_EQ(400,
            Run("LOCK /f HTTP/1.1\r\nDepth: 1\r\n", LockInfo(kExclusive, kWrite, kOwner)).status);
  // Starts at 9 so that a call which leaves it untouched does not pass for no locks. All the
  // requests above named /f, so one count covers them.
  uint32_t count = 9;
  nsIHttpdLockToken** locks = nullptr;
  ASSERT_EQ(NS_OK, mProvider->GetLockTokens(nullptr, u"/f"_ns, &count, &locks));
  EXPECT_EQ(0u, count);
}

TEST_F(LockMethodsTest, ConflictsAre423AndSharedLocksCoexist) {
  const std::string exclusive = LockInfo(kExclusive, kWrite, kOwner);
  const std::string shared = LockInfo(kShared, kWrite, kOwner);
  EXPECT_EQ(200, Run("LOCK /x HTTP/1.1\r\n", exclusive).status);
  EXPECT_EQ(423, Run("LOCK /x HTTP/1.1\r\n", exclusive).status);
  EXPECT_EQ(423, Run("LOCK /x HTTP/1.1\r\n", shared).status);
  EXPECT_EQ(200, Run("LOCK /s HTTP/1.1\r\n", shared).status);
  EXPECT_EQ(200, Run("LOCK /s HTTP/1.1\r\n", shared).status);
  // Reaches down to /x and /s. The shared locks on /s would allow it, but the exclusive one on /x
  // does not.
  EXPECT_EQ(423, Run("LOCK / HTTP/1.1\r\nDepth: infinity\r\n", shared).status);
}

// A lock past the table's bounds (here an owner over 4 KiB) is refused
// with 503, and nothing of it is kept.
TEST_F(LockMethodsTest, ALockPastTheBoundsIs503WithNothingKept) {
  // One byte past the limit. The owner of exactly kOwnerBytes below is accepted, so the limit
  // itself still fits.
  const std::string owner =
      "<D:owner>" + std::string(LockTable::kOwnerBytes + 1, 'o') + "</D:owner>";
  EXPECT_EQ(503, Run("LOCK /big HTTP/1.1\r\n", LockInfo(kShared, kTransaction, owner)).status);
  // A shared leftover would not stop the shared lock placed at the end, so the count is what shows
  // that nothing was kept.
  uint32_t count = 9;
  nsIHttpdLockToken** locks = nullptr;
  ASSERT_EQ(NS_OK, mProvider->GetLockTokens(nullptr, u"/big"_ns, &count, &locks));
  EXPECT_EQ(0u, count);
  const std::string fits = "<D:owner>" + std::string(LockTable::kOwnerBytes, 'o') + "</D:owner>";
  EXPECT_EQ(200, Run("LOCK /big HTTP/1.1\r\n", LockInfo(kShared, kWrite, fits)).status);
}

TEST_F(LockMethodsTest, AnAnonymousLockOrUnlockIsAChangeRefusedByDefault) {
  // Built by hand, since Run would put in the admin.
  RefPtr<nsHttpdMethodProviderData> data = Request("LOCK /f HTTP/1.1\r\n\r\n");
  ASSERT_EQ(NS_OK, mProvider->DealMethod(data));
  EXPECT_EQ(403, data->Response().Status());
  // The token names no lock, which gives the admin a 409. The 403 here shows that the user is
  // checked first.
  data = Request("UNLOCK /f HTTP/1.1\r\nLock-Token: <opaquelocktoken:x>\r\n\r\n");
  ASSERT_EQ(NS_OK, mProvider->DealMethod(data));
  EXPECT_EQ(403, data->Response().Status());
}

TEST_F(LockMethodsTest, ARefreshTakesTheUsersSubmittedLockThatCoversThePath) {
  RefPtr<nsHttpdLockToken> file = Lock(LockScope::Exclusive, "/f", 0, mAdmin, 10);
  RefPtr<nsHttpdLockToken> tree = Lock(LockScope::Exclusive, "/d", kInfiniteLockDepth, mAdmin, 10);
  RefPtr<nsHttpdLockToken> other = Lock(LockScope::Exclusive, "/o", 0, nullptr, 10);
  const int64_t otherExpiry = other->Expiry();
  const auto ifOf = [](nsHttpdLockToken* lock, const std::string& tag = "") {
    return "If: " + tag + "(<" + std::string(lock->Token().get()) + ">)\r\n";
  };
  struct Row {
    const char* name;
    std::string head;
    uint16_t status;
    nsHttpdLockToken* refreshed;
  };
  // The If text is checked first: one that does not hold gives 412. One that holds but names no
  // lock covering the request's path, or no If at all, gives 400. The tagged row shows the
  // difference: its text holds for /d, yet the lock on /d does not reach /f.
  const Row rows[] = {
      {"on the path", "LOCK /f HTTP/1.1\r\n" + ifOf(file), 200, file},
      {"below a depth lock", "LOCK /d/e/g HTTP/1.1\r\n" + ifOf(tree), 200, tree},
      {"tagged for another path", "LOCK /f HTTP/1.1\r\n" + ifOf(tree, "</d> "), 400, nullptr},
      // A text that does not hold for the path refuses the request before
      // anything is looked at.
      {"not covering", "LOCK /g HTTP/1.1\r\n" + ifOf(file), 412, nullptr},
      {"no If", "LOCK /f HTTP/1.1\r\n", 400, nullptr},
      {"another user's", "LOCK /o HTTP/1.1\r\n" + ifOf(other), 412, nullptr},
      {"Not", "LOCK /f HTTP/1.1\r\nIf: (Not <" + std::string(file->Token().get()) + ">)\r\n", 412,
       nullptr},
  };
  for (const Row& row : rows) {
    // Moves the clock a second a row, so a refreshed expiry differs from the old one. Seven rows
    // take 7 seconds, less than the 10 the locks start with, so none runs out before its row.
    vemto::clock::Advance(1000);
    const int64_t before = file->Expiry();
    const Answer answer = Run(row.head + "Timeout: Second-100\r\n");
    EXPECT_EQ(row.status, answer.status) << row.name;
    if (row.refreshed) {
      EXPECT_EQ(row.refreshed->Token(), answer.token) << row.name;
      EXPECT_EQ(vemto::clock::NowMicroseconds() + 100'000'000, row.refreshed->Expiry()) << row.name;
    } else {
      EXPECT_TRUE(answer.token.IsEmpty()) << row.name;
      EXPECT_EQ(before, file->Expiry()) << row.name;
    }
  }
  EXPECT_EQ(otherExpiry, other->Expiry());
}

// A refresh changes no one's right to write: it does not wait for a change
// in flight under the lock, such as its own client's long upload, which
// would otherwise outlast the lock it keeps refreshing.
TEST_F(LockMethodsTest, ARefreshWaitsForNoChangeInFlight) {
  RefPtr<nsHttpdLockToken> file = Lock(LockScope::Exclusive, "/f", 0, mAdmin, 10);
  // Polled on the main thread while the worker sets it, hence atomic. The answer itself needs no
  // such guard, being read after the join.
  std::atomic<bool> done{false};
  Answer refreshed;
  std::thread worker;
  {
    // Another request's change of the path, in flight.
    const vemto::httpengine::ChangeHold upload({{nsString(u"/f"_ns), {}}});
    worker = std::thread([&] {
      refreshed = Run("LOCK /f HTTP/1.1\r\nIf: (<" + std::string(file->Token().get()) +
                      ">)\r\nTimeout: Second-100\r\n");
      done = true;
    });
    // Bounded only so that the fault fails the test rather than hang it.
    EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return done.load(); }, 60000))
        << "the refresh waited for the change";
  }
  // The hold ended with the block above, so a refresh that had waited for it is free to finish and
  // the join can return.
  worker.join();
  EXPECT_EQ(200, refreshed.status);
  EXPECT_EQ(file->Token(), refreshed.token);
}

TEST_F(LockMethodsTest, UnlockRemovesOnlyTheUsersLockOnExactlyThePath) {
  // Infinite depth makes the lock cover /f/below too, so the 409 for that path shows that UNLOCK
  // wants the path the lock was placed on, not one it merely covers.
  RefPtr<nsHttpdLockToken> mine = Lock(LockScope::Exclusive, "/f", kInfiniteLockDepth, mAdmin);
  RefPtr<nsHttpdLockToken> other = Lock(LockScope::Exclusive, "/o", 0, nullptr);
  const auto unlock = [&](const char* path, const std::string& token) {
    return Run(std::string("UNLOCK ") + path + " HTTP/1.1\r\nLock-Token: " + token + "\r\n").status;
  };
  const std::string myToken = "<" + std::string(mine->Token().get()) + ">";
  // A token is the text between angle brackets, nothing else.
  for (const char* malformed : {"<>", "", "x", "xtokenx", "<token", "token>", "<<token>>"})
    EXPECT_EQ(400, unlock("/f", malformed)) << malformed;
  // 409 stands for no such lock on this path, 403 for a lock of another user.
  EXPECT_EQ(409, unlock("/f", "<opaquelocktoken:none>"));
  EXPECT_EQ(409, unlock("/f/below", myToken));
  EXPECT_EQ(403, unlock("/o", "<" + std::string(other->Token().get()) + ">"));
  EXPECT_TRUE(Find(mine->Token()));
  EXPECT_TRUE(Find(other->Token()));
  EXPECT_EQ(204, unlock("/f", myToken));
  EXPECT_FALSE(Find(mine->Token()));
  EXPECT_EQ(409, unlock("/f", myToken));
}

TEST_F(LockMethodsTest, UnlockWithATransactionBody) {
  struct Row {
    const char* name;
    LockKind kind;
    std::string body;
    uint16_t status;
    bool kept;
  };
  // A commit asked of an upload lock is refused and the lock stays; without the commit it is
  // released with 204. A body that is cut short or of another kind also keeps the lock. A
  // transaction lock goes away whether or not a well-formed body asks for the commit.
  const Row rows[] = {
      {"commit", LockKind::Transaction, kCommit, 204, false},
      {"no commit asked", LockKind::Transaction, kNoCommit, 204, false},
      {"no body", LockKind::Transaction, "", 204, false},
      {"upload with commit", LockKind::Upload, kCommit, 400, true},
      {"upload without commit", LockKind::Upload, kNoCommit, 204, false},
      {"not transactioninfo", LockKind::Transaction, "<D:lockinfo xmlns:D=\"DAV:\"/>", 400, true},
      {"cut body", LockKind::Transaction, "<D:transactioninfo xmlns:D=\"DAV:\">", 400, true},
  };
  for (const Row& row : rows) {
    RefPtr<nsHttpdLockToken> lock = Lock(LockScope::Exclusive, "/t", 0, mAdmin, 60, row.kind);
    const Answer answer =
        Run("UNLOCK /t HTTP/1.1\r\nLock-Token: <" + std::string(lock->Token().get()) + ">\r\n",
            row.body);
    EXPECT_EQ(row.status, answer.status) << row.name;
    EXPECT_EQ(row.kept, Find(lock->Token()) != nullptr) << row.name;
    if (row.kept) {
      // The rows share the path /t and take exclusive locks, so one that was kept must go before
      // the next row can place its own.
      ASSERT_EQ(NS_OK, mProvider->RemoveLock(u"/t"_ns, lock->Token()));
    }
  }
}

TEST_F(LockMethodsTest, ATransactionThatCannotBeMadeTakesItsLockAlong) {
  RefPtr<TransactionsDouble> transactions = UseTransactionsDouble();
  transactions->mRefuse = true;
  const Answer answer = Run("LOCK /t HTTP/1.1\r\n", LockInfo(kExclusive, kTransaction, kOwner));
  EXPECT_EQ(500, answer.status);
  EXPECT_TRUE(answer.token.IsEmpty());
  // Nothing of it is left to block a new lock.
  transactions->mRefuse = false;
  EXPECT_EQ(200, Run("LOCK /t HTTP/1.1\r\n", LockInfo(kExclusive, kTransaction, kOwner)).status);
}

TEST_F(LockMethodsTest, AFailedCommitKeepsTheLockAndItsTransaction) {
  RefPtr<TransactionsDouble> transactions = UseTransactionsDouble();
  // Set before the LOCK, since the transaction copies the result when it is made.
  transactions->mCommitResult = NS_ERROR_FILE_NO_DEVICE_SPACE;
  const Answer locked = Run("LOCK /t HTTP/1.1\r\n", LockInfo(kExclusive, kTransaction, kOwner));
  ASSERT_EQ(200, locked.status);
  const std::string unlock =
      "UNLOCK /t HTTP/1.1\r\nLock-Token: <" + std::string(locked.token.get()) + ">\r\n";

  const Answer failed = Run(unlock, kCommit);
  // The commit's own error comes back as the method's result. The lock and its entry in the
  // manager stay, so the same UNLOCK can be tried again.
  EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE, failed.rv);
  EXPECT_TRUE(Find(locked.token));
  ASSERT_EQ(1u, transactions->mNamed.size());
  // A reference of its own, so that the commits can still be counted after the UNLOCK that
  // releases the lock.
  RefPtr<CommitDouble> transaction = transactions->mNamed.begin()->second;
  EXPECT_EQ(1, transaction->mCommits);

  transaction->mResult = NS_OK;
  EXPECT_EQ(204, Run(unlock, kCommit).status);
  EXPECT_EQ(2, transaction->mCommits);
  EXPECT_FALSE(Find(locked.token));
}

TEST_F(LockMethodsTest, TheAnswerNamesTheSameTokenAsItsHeader) {
  const Answer answer = Run("LOCK /f HTTP/1.1\r\n", LockInfo(kExclusive, kWrite, kOwner));
  ASSERT_EQ(200, answer.status);
  RefPtr<nsHttpdLockToken> lock = Find(answer.token);
  ASSERT_TRUE(lock);
  nsCOMPtr<nsIInputStream> body;
  uint32_t length = 0;
  // The XML is made afresh from the stored lock here, not read from the LOCK answer; the token
  // links the two.
  ASSERT_EQ(NS_OK, vemto::httpengine::SerializeLockDiscovery(lock, getter_AddRefs(body), &length));
  nsAutoCString text;
  ASSERT_EQ(NS_OK, NS_ReadInputStreamToString(body, text, length));
  const std::string xml(text.get());
  EXPECT_NE(std::string::npos, xml.find("<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>")) << xml;
  EXPECT_NE(std::string::npos,
            xml.find("<D:locktoken><D:href>" + std::string(answer.token.get()) + "</D:href>"))
      << xml;
  EXPECT_NE(std::string::npos, xml.find("http://example.org/me")) << xml;
}

// A worker thread's request hands its XML work to the main thread and
// waits for it, as requests run on workers.
TEST_F(LockMethodsTest, ARequestOnAWorkerThreadHandsItsXmlToTheMainThread) {
  std::atomic<bool> done{false};
  Answer locked;
  std::thread worker([&] {
    locked = Run("LOCK /w HTTP/1.1\r\n", LockInfo(kExclusive, kTransaction, kOwner));
    if (locked.status == 200) {
      // The UNLOCK's status replaces the LOCK's, so the 204 below needs both to succeed; a refused
      // LOCK leaves its own status to be seen.
      locked.status =
          Run("UNLOCK /w HTTP/1.1\r\nLock-Token: <" + std::string(locked.token.get()) + ">\r\n",
              kCommit)
              .status;
    }
    done = true;
  });
  // The main thread has to run its loop here: the worker waits for it, and joining first would
  // leave each waiting for the other.
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return done.load(); }, 10000));
  worker.join();
  EXPECT_EQ(204, locked.status);
}

}  // namespace
