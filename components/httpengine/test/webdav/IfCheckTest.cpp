// The If check of a request: which texts let it go on, which answer 412 and
// which 400, which locks the request then holds and which transaction it
// carries.
#include <gtest/gtest.h>

#include <map>

#include "LockProviderFixture.h"
#include "nsIWebserverIOTransaction.h"
#include "nsServiceManagerUtils.h"
#include "vemto/Clock.h"

using vemto::httpengine::kInfiniteLockDepth;
using vemto::httpengine::LockScope;

namespace {

// What a row expects of CheckIf. Go and Refused412 both come back with NS_OK and differ in goOn,
// while Bad400 is a failing result code.
enum Answer { Go, Refused412, Bad400 };
enum User { Anonymous, AdminUser };

class IfCheckTest : public LockProviderTest {
 protected:
  // The locks placed here serve all the rows. Those given no user belong to the anonymous one, so
  // the admin cannot use W and the anonymous user cannot use A.
  void SetUp() override {
    LockProviderTest::SetUp();
    mAdmin = Admin();
    mLocks["W"] = Lock(LockScope::Exclusive, "/f");
    mLocks["S1"] = Lock(LockScope::Shared, "/s");
    mLocks["S2"] = Lock(LockScope::Shared, "/s");
    mLocks["D"] = Lock(LockScope::Exclusive, "/dir", kInfiniteLockDepth);
    mLocks["X"] = Lock(LockScope::Shared, "/t", 0, nullptr, 60, LockKind::Transaction);
    mLocks["Y"] = Lock(LockScope::Shared, "/t", 0, nullptr, 60, LockKind::Upload);
    mLocks["A"] = Lock(LockScope::Exclusive, "/admin", 0, mAdmin);
    // Only /f has an entity tag. For other paths the lookup fails, so (["etag-f"]) asked of /g is
    // refused with 412 rather than treated as an error.
    mProvider->SetETagLookup(
        [](nsIHttpdMethodProviderData*, const nsAString& path, nsACString& etag) {
          if (!path.EqualsLiteral("/f")) return NS_ERROR_FILE_NOT_FOUND;
          etag.AssignLiteral("\"etag-f\"");
          return NS_OK;
        });
  }
  void TearDown() override {
    mLocks.clear();
    mAdmin = nullptr;
    LockProviderTest::TearDown();
  }

  // Writes each {NAME} as the token text of that lock.
  std::string Expand(std::string text) {
    // Each search starts again at the front, so a text may name one lock several times. The loop
    // ends because no token text contains its own placeholder. A name without a lock stays as
    // written.
    for (auto& [name, lock] : mLocks) {
      const std::string placeholder = "{" + name + "}";
      for (size_t at; (at = text.find(placeholder)) != std::string::npos;) {
        text.replace(at, placeholder.size(), lock->Token().get());
      }
    }
    return text;
  }

  // Adds the use counts of all the fixture's locks. A request that names one lock twice counts it
  // once, as the row with X twice shows.
  uint32_t Held() const {
    uint32_t held = 0;
    for (const auto& entry : mLocks) held += entry.second->UseCount();
    return held;
  }

  nsCOMPtr<nsIWebserverContext> mAdmin;
  std::map<std::string, RefPtr<nsHttpdLockToken>> mLocks;
};

TEST_F(IfCheckTest, TextsDecideGoOnRefusalOrBadRequestAndWhatIsHeld) {
  struct Row {
    const char* target;
    const char* ifText;  // null: no If header
    User user;
    Answer answer;
    uint32_t held;
    bool transaction;
  };
  // A request goes on when one list holds, and a list holds when all its conditions do. The locks
  // held go beyond the list that decided: on /f, W in one list and S1 in the next give 2, though
  // S1 lies on /s. A negated lock can count too: Not W on /g gives 1 for the anonymous user, but 0
  // for the admin, who does not own W. Two different transactions in one text are refused, the
  // same one twice is not.
  const Row rows[] = {
      {"/f", nullptr, Anonymous, Go, 0, false},
      {"/f", "(<{W}>)", Anonymous, Go, 1, false},
      {"/g", "(<{W}>)", Anonymous, Refused412, 0, false},
      {"/f", "(<opaquelocktoken:nope>)", Anonymous, Refused412, 0, false},
      {"/f", "garbage", Anonymous, Bad400, 0, false},
      {"/f", "([\"etag-f\"])", Anonymous, Go, 0, false},
      {"/f", "(Not [\"etag-f\"])", Anonymous, Refused412, 0, false},
      {"/f", "([\"other\"])", Anonymous, Refused412, 0, false},
      {"/f", "(Not [\"other\"])", Anonymous, Go, 0, false},
      {"/f", "([W/\"etag-f\"])", Anonymous, Refused412, 0, false},
      {"/g", "([\"etag-f\"])", Anonymous, Refused412, 0, false},
      {"/f", "(<{W}> [\"etag-f\"])", Anonymous, Go, 1, false},
      {"/f", "(<DAV:no-lock>)", Anonymous, Refused412, 0, false},
      {"/f", "(Not <DAV:no-lock>)", Anonymous, Go, 0, false},
      {"/f", "(<DAV:no-lock>) (<{W}>)", Anonymous, Go, 1, false},
      {"/f", "(<DAV:no-lock>), (<{W}>)", Anonymous, Go, 1, false},
      {"/f", "(<{W}>) (<{S1}>)", Anonymous, Go, 2, false},
      {"/s", "(<{S1}> <{S2}>)", Anonymous, Go, 2, false},
      {"/s", "(<{S1}> <{W}>)", Anonymous, Refused412, 0, false},
      {"/f", "(Not <{W}>)", Anonymous, Refused412, 0, false},
      {"/g", "(Not <{W}>)", Anonymous, Go, 1, false},
      {"/other", "</f> (<{W}>)", Anonymous, Go, 1, false},
      {"/other", "<http://host/f> (<{W}>)", Anonymous, Go, 1, false},
      {"/other", "<https://host:8443/a/../f> (<{W}>)", Anonymous, Go, 1, false},
      {"/f", "<http://host> (<{W}>)", Anonymous, Refused412, 0, false},
      {"/f", "</g> (<{W}>)", Anonymous, Refused412, 0, false},
      {"/f", "</g> (<{W}>) </f> (<{W}>)", Anonymous, Go, 1, false},
      {"/f", "<f> (<{W}>)", Anonymous, Bad400, 0, false},
      {"/dir/x/y", "(<{D}>)", Anonymous, Go, 1, false},
      {"/admin", "(<{A}>)", Anonymous, Refused412, 0, false},
      {"/admin", "(<{A}>)", AdminUser, Go, 1, false},
      {"/f", "(<{W}>)", AdminUser, Refused412, 0, false},
      {"/g", "(Not <{W}>)", AdminUser, Go, 0, false},
      {"/t", "(<{X}>)", Anonymous, Go, 1, true},
      {"/t", "(<{Y}>)", Anonymous, Go, 1, true},
      {"/t", "(<{X}> <{Y}>)", Anonymous, Refused412, 0, false},
      {"/t", "(<{X}>) (<{Y}>)", Anonymous, Refused412, 0, false},
      {"/t", "(<{X}> <{X}>)", Anonymous, Go, 1, true},
      {"/f?if=%28%3C{W}%3E%29", nullptr, Anonymous, Go, 1, false},
      {"/f?a=1&if=%28%3Copaquelocktoken%3Anope%3E%29", nullptr, Anonymous, Refused412, 0, false},
      {"/f?gif=%28%3Copaquelocktoken%3Anope%3E%29", nullptr, Anonymous, Go, 0, false},
      {"/f?if=garbage", nullptr, Anonymous, Bad400, 0, false},
      {"/f?if=%28%3Copaquelocktoken%3Anope%3E%29", "(<{W}>)", Anonymous, Go, 1, false},
  };
  for (const Row& row : rows) {
    // The if parameter of the query stands in for the header. When both are there the header
    // decides: a query with an unknown token still goes on if the header names W.
    std::string head = "PUT " + Expand(row.target) + " HTTP/1.1\r\n";
    if (row.ifText) head += "If: " + Expand(row.ifText) + "\r\n";
    RefPtr<nsHttpdMethodProviderData> data = Request(head + "\r\n");
    if (row.user == AdminUser) data->mUserContext = mAdmin;
    const std::string name = std::string(row.target) + " " + (row.ifText ? row.ifText : "");

    IfOutcome outcome = CheckIf(data);
    if (row.answer == Bad400) {
      EXPECT_TRUE(NS_FAILED(outcome.rv)) << name;
    } else {
      EXPECT_EQ(NS_OK, outcome.rv) << name;
      EXPECT_EQ(row.answer == Go, outcome.goOn) << name;
    }
    // Counted while outcome.hold still lives, since the hold is what keeps the uses.
    EXPECT_EQ(row.held, Held()) << name;
    EXPECT_EQ(row.held != 0, outcome.hold != nullptr) << name;
    EXPECT_EQ(row.transaction, data->mTransaction != nullptr) << name;
    // Dropping the hold must bring the counts back to 0. All rows share the locks, so a use left
    // over would be added to the next row's count.
    outcome.hold = nullptr;
    EXPECT_EQ(0u, Held()) << name;
  }
}

TEST_F(IfCheckTest, ATransactionLockGivesItsTransactionToTheRequestAndItsContext) {
  RefPtr<nsHttpdLockToken> upload =
      Lock(LockScope::Exclusive, "/u", 0, mAdmin, 60, LockKind::Upload);
  RefPtr<nsHttpdMethodProviderData> data =
      Request("PUT /u HTTP/1.1\r\nIf: (<" + std::string(upload->Token().get()) + ">)\r\n\r\n");
  // The lock is the admin's: without this context the check would answer 412.
  data->mUserContext = mAdmin;
  IfOutcome outcome = CheckIf(data);
  ASSERT_EQ(NS_OK, outcome.rv);
  ASSERT_TRUE(outcome.goOn);
  ASSERT_TRUE(data->mTransaction);

  nsCOMPtr<nsIWebserverIOTransactionManager> transactions =
      do_GetService(NS_WEBSERVERIOTRANSACTIONMANAGER_CONTRACTID);
  nsCOMPtr<nsIWebserverIOTransaction> named;
  ASSERT_EQ(NS_OK, transactions->GetTransaction(upload->Token(), getter_AddRefs(named)));
  EXPECT_EQ(named, data->mTransaction);
  nsCOMPtr<nsISupports> property;
  ASSERT_EQ(NS_OK, mAdmin->GetPropertyAsInterface(u"transaction"_ns, NS_GET_IID(nsISupports),
                                                  getter_AddRefs(property)));
  // XPCOM promises one address per object only for nsISupports, so the named transaction is
  // queried for it before the two are compared.
  EXPECT_EQ(nsCOMPtr<nsISupports>(do_QueryInterface(named)), property);
  bool flag = false;
  // The flags have names in capitals, apart from the lower-case property read above, which holds
  // the transaction itself. An upload lock sets both flags.
  EXPECT_EQ(NS_OK, mAdmin->GetPropertyAsBool(u"TRANSACTION"_ns, &flag));
  EXPECT_TRUE(flag);
  // Reset, so that a call which leaves the flag untouched cannot pass on the value read before.
  flag = false;
  EXPECT_EQ(NS_OK, mAdmin->GetPropertyAsBool(u"UPLOAD"_ns, &flag));
  EXPECT_TRUE(flag);

  // A request that already carries a transaction cannot take another.
  IfOutcome again = CheckIf(data);
  EXPECT_EQ(NS_OK, again.rv);
  EXPECT_FALSE(again.goOn);
}

TEST_F(IfCheckTest, AGoneTransactionRefusesTheRequest) {
  nsCOMPtr<nsIWebserverIOTransactionManager> transactions =
      do_GetService(NS_WEBSERVERIOTRANSACTIONMANAGER_CONTRACTID);
  // Only the transaction goes; lock X itself is not removed. The check must then refuse with
  // NS_OK, goOn false and no hold, not fail.
  ASSERT_EQ(NS_OK, transactions->RemoveTransaction(mLocks["X"]->Token()));
  RefPtr<nsHttpdMethodProviderData> data =
      Request(Expand("PUT /t HTTP/1.1\r\nIf: (<{X}>)\r\n\r\n"));
  IfOutcome outcome = CheckIf(data);
  EXPECT_EQ(NS_OK, outcome.rv);
  EXPECT_FALSE(outcome.goOn);
  EXPECT_FALSE(outcome.hold);
}

TEST_F(IfCheckTest, AnExpiredLockNoLongerCounts) {
  RefPtr<nsHttpdLockToken> brief = Lock(LockScope::Exclusive, "/b", 0, nullptr, 1);
  // The lock lasts one second and the clock moves by 1000 milliseconds, which is exactly its end.
  // At that moment it already counts as gone.
  vemto::clock::Advance(1'000);
  RefPtr<nsHttpdMethodProviderData> data =
      Request("PUT /b HTTP/1.1\r\nIf: (<" + std::string(brief->Token().get()) + ">)\r\n\r\n");
  IfOutcome outcome = CheckIf(data);
  EXPECT_EQ(NS_OK, outcome.rv);
  EXPECT_FALSE(outcome.goOn);
}

}  // namespace
