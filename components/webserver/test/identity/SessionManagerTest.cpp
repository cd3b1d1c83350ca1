/*
 * Exercises the session manager through its service interface: sessions are created, looked up,
 * renamed, removed and added again, and they expire after a timeout taken from a preference.
 * Expiry has two parts that are tested apart: a look-up refuses a session as soon as its time is
 * up, while a sweep on the main loop later takes the entry out of the table. The expiry tests
 * therefore switch to virtual time first, then either move the clock alone or move it and run the
 * loop. Get counts as a use of the session and Has does not, so the choice between them decides
 * what expires next.
 */
#include <string>
#include <vector>

#include "IdentityTestFixture.h"
#include "identity/nsWebserverSessionManager.h"
#include "nsIVariant.h"
#include "nsIWebserverSession.h"
#include "nsIWebserverSessionManager.h"
#include "nsIWritablePropertyBag.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "nsVariant.h"
#include "vemto/Clock.h"
#include "vemto/RandomIdentifier.h"
#include "vemto/RandomIdentifierTesting.h"

namespace {

constexpr char kTimeoutPref[] = "vemto.webserver.session-timeout";

class SessionManagerTest : public IdentityServiceTest<nsIWebserverSessionManager> {
 protected:
  SessionManagerTest() : IdentityServiceTest(NS_WEBSERVERSESSIONMANAGER_CONTRACTID) {}

  // CreateSession takes the id as an in-out string: an empty one is filled with a generated id,
  // and a taken one is extended. The id that was really registered is handed back through the
  // optional pointer, so callers that care must read it there and not assume the wanted text.
  nsCOMPtr<nsIWebserverSession> Create(const char* wanted, nsCString* id = nullptr) {
    nsAutoCString text(wanted);
    nsCOMPtr<nsIWebserverSession> session;
    EXPECT_EQ(NS_OK, mManager->CreateSession(text, getter_AddRefs(session)));
    if (id) *id = text;
    return session;
  }
  bool Has(const nsACString& id) {
    bool found = false;
    EXPECT_EQ(NS_OK, mManager->HasSession(id, &found));
    return found;
  }
  // The result code is dropped on purpose of the callers, who only look at the pointer: it is null
  // for an unknown or expired id. A hit also refreshes the session, so a call added to an expiry
  // test shifts its timeline.
  nsCOMPtr<nsIWebserverSession> Get(const nsACString& id) {
    nsCOMPtr<nsIWebserverSession> session;
    mManager->GetSession(id, getter_AddRefs(session));
    return session;
  }
  // Whether the table still holds an entry under the id, expired or not:
  // creating a session with a taken id extends the id. The probe is removed.
  bool InTable(const nsACString& id) {
    nsAutoCString probeId(id);
    nsCOMPtr<nsIWebserverSession> probe;
    EXPECT_EQ(NS_OK, mManager->CreateSession(probeId, getter_AddRefs(probe)));
    // Removal goes by the probe session and not by the id asked about, so an entry that was
    // already there survives. If the id was free, the probe had taken it, and this frees it again.
    mManager->RemoveSession(probe);
    return !probeId.Equals(id);
  }
  std::string IdOf(nsIWebserverSession* session) {
    nsAutoCString id;
    EXPECT_EQ(NS_OK, session->GetId(id));
    return id.get();
  }
};

TEST_F(SessionManagerTest, CreateFindAndRemove) {
  nsCString id;
  nsCOMPtr<nsIWebserverSession> session = Create("", &id);
  ASSERT_TRUE(session);
  EXPECT_TRUE(IsIdentifier(id.get())) << id.get();
  EXPECT_EQ(id.get(), IdOf(session));
  EXPECT_TRUE(Has(id));
  EXPECT_EQ(session, Get(id));

  // The session is the bag that requests share.
  ASSERT_EQ(NS_OK, session->SetPropertyAsAString(u"user"_ns, u"admin"_ns));
  // The value is written through the writable bag interface of a looked-up session and read back
  // below through the first pointer, which shows that both reach the same properties.
  nsCOMPtr<nsIWritablePropertyBag> writable = do_QueryInterface(Get(id));
  ASSERT_TRUE(writable);
  RefPtr<nsVariant> value = new nsVariant();
  value->SetAsInt32(7);
  ASSERT_EQ(NS_OK, writable->SetProperty(u"count"_ns, value));
  nsAutoString user;
  ASSERT_EQ(NS_OK, Get(id)->GetPropertyAsAString(u"user"_ns, user));
  EXPECT_TRUE(user.EqualsLiteral("admin"));
  int32_t count = 0;
  ASSERT_EQ(NS_OK, session->GetPropertyAsInt32(u"count"_ns, &count));
  EXPECT_EQ(7, count);
  EXPECT_EQ(NS_OK, session->Lock());
  EXPECT_EQ(NS_OK, session->Unlock());

  ASSERT_EQ(NS_OK, mManager->RemoveSession(session));
  EXPECT_FALSE(Has(id));
  nsCOMPtr<nsIWebserverSession> gone = session;  // a miss must clear what was there
  EXPECT_EQ(NS_ERROR_FAILURE, mManager->GetSession(id, getter_AddRefs(gone)));
  EXPECT_FALSE(gone);
  EXPECT_EQ(NS_OK, mManager->RemoveSession(session)) << "removing twice is no error";
  EXPECT_EQ(NS_ERROR_FAILURE, mManager->GetSession("never-made"_ns, getter_AddRefs(gone)));
}

TEST_F(SessionManagerTest, ChosenIdsAreKeptOrExtendedWhenTaken) {
  nsCString first, second, third;
  nsCOMPtr<nsIWebserverSession> a = Create("digest-abc", &first);
  nsCOMPtr<nsIWebserverSession> b = Create("digest-abc", &second);
  nsCOMPtr<nsIWebserverSession> c = Create("digest-abc", &third);
  EXPECT_TRUE(first.EqualsLiteral("digest-abc"));
  // The second and third requests find "digest-abc" taken, so each gets that text followed by a
  // random identifier, and the first session keeps the plain id.
  EXPECT_TRUE(IsIdentifier(second.get(), "digest-abc")) << second.get();
  EXPECT_TRUE(IsIdentifier(third.get(), "digest-abc")) << third.get();
  EXPECT_NE(second, third);
  EXPECT_EQ(second.get(), IdOf(b));
  EXPECT_EQ(a, Get(first));
  EXPECT_EQ(b, Get(second));
  EXPECT_EQ(c, Get(third));

  nsAutoCString lockToken("opaquelocktoken:");
  ASSERT_EQ(NS_OK, mManager->GenerateId(lockToken));
  EXPECT_TRUE(IsIdentifier(lockToken.get(), "opaquelocktoken:")) << lockToken.get();
}

TEST_F(SessionManagerTest, GeneratorFailureRegistersNothing) {
  vemto::SetRandomIdentifierFailureForTest(true);
  nsAutoCString id;
  nsCOMPtr<nsIWebserverSession> session;
  // An empty id needs the generator, so its failure must surface here, with both the session
  // pointer and the id left empty.
  EXPECT_EQ(NS_ERROR_FAILURE, mManager->CreateSession(id, getter_AddRefs(session)));
  EXPECT_FALSE(session);
  EXPECT_TRUE(id.IsEmpty());
}

TEST_F(SessionManagerTest, AddSessionRegistersAgainButNeverOverAnotherSession) {
  nsCString id;
  nsCOMPtr<nsIWebserverSession> original = Create("shared-id", &id);
  ASSERT_EQ(NS_OK, mManager->RemoveSession(original));
  ASSERT_EQ(NS_OK, mManager->AddSession(original));
  EXPECT_EQ(original, Get(id)) << "registered again";
  ASSERT_EQ(NS_OK, mManager->AddSession(original));
  EXPECT_EQ(original, Get(id)) << "adding the registered session only refreshes it";

  ASSERT_EQ(NS_OK, mManager->RemoveSession(original));
  nsCOMPtr<nsIWebserverSession> newer = Create("shared-id");
  // Adding reports success even though "shared-id" now belongs to the newer session. The result
  // code does not tell the two outcomes apart; only the look-up that follows does.
  EXPECT_EQ(NS_OK, mManager->AddSession(original));
  EXPECT_EQ(newer, Get(id)) << "the id stays with the session that holds it";
}

TEST_F(SessionManagerTest, RenameMovesOnlyToAFreeId) {
  nsCString firstId, otherId;
  nsCOMPtr<nsIWebserverSession> first = Create("", &firstId);
  nsCOMPtr<nsIWebserverSession> other = Create("", &otherId);

  ASSERT_EQ(NS_OK, mManager->RenameSession(first, "renamed"_ns));
  EXPECT_EQ("renamed", IdOf(first));
  EXPECT_EQ(first, Get("renamed"_ns));
  EXPECT_FALSE(Has(firstId));

  // A taken id: refused, and the session is still where it was.
  EXPECT_EQ(NS_ERROR_FAILURE, mManager->RenameSession(first, otherId));
  EXPECT_EQ("renamed", IdOf(first));
  EXPECT_EQ(first, Get("renamed"_ns));
  EXPECT_EQ(other, Get(otherId));

  // The id is taken, but by this very session, so the rename succeeds and changes nothing.
  ASSERT_EQ(NS_OK, mManager->RenameSession(first, "renamed"_ns)) << "to its own id";
  EXPECT_EQ(first, Get("renamed"_ns));

  // A session that is no longer registered, or whose id went to another.
  ASSERT_EQ(NS_OK, mManager->RemoveSession(first));
  EXPECT_EQ(NS_ERROR_FAILURE, mManager->RenameSession(first, "elsewhere"_ns));
  nsCOMPtr<nsIWebserverSession> successor = Create("renamed");
  // Now there is an entry under "renamed" again, but it is the successor's. The manager has to
  // compare the session itself and not just find its id, or this call would move the wrong entry.
  EXPECT_EQ(NS_ERROR_FAILURE, mManager->RenameSession(first, "elsewhere"_ns));
  EXPECT_EQ(successor, Get("renamed"_ns));
  EXPECT_FALSE(Has("elsewhere"_ns));
}

TEST_F(SessionManagerTest, TimeoutPreference) {
  // Values that do not fit an unsigned 16-bit number fall back to the default of 30 instead of
  // being cut down: 65536 would otherwise turn into 0, 70000 into 4464 and -1 into 65535. Zero and
  // 65535 are the ends of the range and are kept.
  const struct {
    const char* what;
    bool set;
    int32_t value;
    uint16_t expected;
  } cases[] = {
      {"unset", false, 0, 30},    {"negative", true, -1, 30},      {"too large", true, 70000, 30},
      {"65536", true, 65536, 30}, {"largest", true, 65535, 65535}, {"zero", true, 0, 0},
      {"ordinary", true, 45, 45},
  };
  for (const auto& c : cases) {
    if (c.set)
      SetInt(kTimeoutPref, c.value);
    else
      Clear(kTimeoutPref);
    // No row expects 1, so a getter that left its out parameter alone would be noticed.
    uint16_t seconds = 1;
    ASSERT_EQ(NS_OK, mManager->GetSessionTimeout(&seconds));
    EXPECT_EQ(c.expected, seconds) << c.what;
  }
}

TEST_F(SessionManagerTest, UnusedSessionsExpireAndUseKeepsThemAlive) {
  UseVirtualTime();
  SetInt(kTimeoutPref, 30);
  nsCString idle, used;
  Create("", &idle);
  Create("", &used);

  // Both sessions start at 0 s, and the look-up at 20 s moves the end of the used one from 30 s to
  // 50 s. The idle one is still there at 29 s and gone at 30.2 s; the last step reaches 51.2 s,
  // past the end of the other.
  AdvanceAndRun(20000);
  EXPECT_TRUE(Get(used)) << "a look-up refreshes";
  EXPECT_TRUE(Has(idle)) << "HasSession does not refresh";
  AdvanceAndRun(9000);
  EXPECT_TRUE(Has(idle)) << "29 s after its last use";
  AdvanceAndRun(1200);
  EXPECT_FALSE(Has(idle));
  // Has would already say no because of the expiry alone; this shows that the entry itself has
  // left the table.
  EXPECT_FALSE(InTable(idle)) << "swept";
  EXPECT_TRUE(Has(used));
  AdvanceAndRun(21000);
  EXPECT_FALSE(InTable(used));
}

// No client grows the table without bound: past the limit, the session
// used least recently goes, whichever of the two ways a session comes in.
TEST_F(SessionManagerTest, TheLeastRecentlyUsedSessionMakesRoomPastTheLimit) {
  UseVirtualTime();
  for (const bool byAdd : {false, true}) {
    SCOPED_TRACE(byAdd ? "AddSession" : "CreateSession");
    nsCString idle, used;
    std::vector<nsCOMPtr<nsIWebserverSession>> sessions{Create("", &idle), Create("", &used)};
    // Both sessions were created at the same virtual moment. One millisecond and a look-up make
    // the other one newer, and everything created afterwards is newer too, so the idle session
    // alone is the oldest.
    vemto::clock::Advance(1);
    EXPECT_TRUE(Get(used));
    // Full, or one short of it for a session that leaves and comes back.
    while (sessions.size() < nsWebserverSessionManager::kSessionLimit - (byAdd ? 1 : 0))
      sessions.push_back(Create(""));
    EXPECT_TRUE(Has(idle));
    // When testing creation, the table is already full and this session is the one too many. When
    // testing AddSession, it only fills the last place.
    nsCOMPtr<nsIWebserverSession> last = Create("");
    if (byAdd) {
      // Out of the table and back in once another took its place.
      ASSERT_EQ(NS_OK, mManager->RemoveSession(last));
      sessions.push_back(Create(""));
      EXPECT_TRUE(Has(idle)) << "at the limit, not past it";
      // The replacement took the free place, so bringing this session back is what goes past the
      // limit and pushes the idle one out.
      ASSERT_EQ(NS_OK, mManager->AddSession(last));
    }
    EXPECT_FALSE(Has(idle));
    EXPECT_TRUE(Has(used));
    EXPECT_TRUE(Has(nsDependentCString(IdOf(last).c_str())));
    sessions.push_back(last);
    // The second round counts from an empty table, so the first must leave nothing behind. The
    // idle session is already gone, which is no error for RemoveSession.
    for (auto& session : sessions) mManager->RemoveSession(session);
  }
}

TEST_F(SessionManagerTest, ExpiredSessionIsRefusedBeforeTheSweepRuns) {
  UseVirtualTime();
  SetInt(kTimeoutPref, 30);
  nsCString id;
  Create("", &id);
  // The main loop does not run, so the sweep cannot.
  vemto::clock::Advance(31000);
  EXPECT_FALSE(Has(id));
  EXPECT_FALSE(Get(id));
  EXPECT_TRUE(InTable(id)) << "still in the table until the sweep";
  AdvanceAndRun(100);
  EXPECT_FALSE(InTable(id));
}

// A timeout of zero means that a session ends at once, not that it lives for ever.
TEST_F(SessionManagerTest, ZeroTimeoutDropsSessionsRightAfterUse) {
  UseVirtualTime();
  SetInt(kTimeoutPref, 0);
  nsCString id;
  Create("", &id);
  AdvanceAndRun(100);
  EXPECT_FALSE(InTable(id));
}

TEST_F(SessionManagerTest, ChangedTimeoutRearmsTheSweepWithoutSweepingAtOnce) {
  UseVirtualTime();
  SetInt(kTimeoutPref, 30);
  nsCString id;
  Create("", &id);
  AdvanceAndRun(10000);
  // The session has been unused for 10 s, so the new limit of 5 s makes it overdue at once. It
  // still stays until the main loop runs the newly armed sweep.
  SetInt(kTimeoutPref, 5);
  EXPECT_TRUE(InTable(id)) << "no sweep at the change itself";
  AdvanceAndRun(100);
  EXPECT_FALSE(InTable(id)) << "the re-armed sweep came long before the old 30 s";
}

TEST_F(SessionManagerTest, SweepRunsOnTheMainThreadWhenTheArmingThreadIsGone) {
  UseVirtualTime();
  SetInt(kTimeoutPref, 30);
  nsCString id;
  RunOnRetiredThread([&] {
    nsAutoCString text;
    nsCOMPtr<nsIWebserverSession> session;
    ASSERT_EQ(NS_OK, mManager->CreateSession(text, getter_AddRefs(session)));
    // Copied out for the check on the main thread. A failed ASSERT inside the lambda leaves only
    // the lambda, and the id would then stay empty.
    id = text;
  });
  AdvanceAndRun(31000);
  EXPECT_FALSE(InTable(id));
}

}  // namespace
