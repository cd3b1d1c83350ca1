/*
 * Exercises one-time tokens that bind a path and the digest of a secret to the context that was
 * current at their creation. A token is made through the manager interface and redeemed through
 * the checker interface of the same object, which uses it up whether or not the check succeeds.
 * Redeeming gives back the creator's context, so a token holds a reference to it until it is
 * redeemed, swept or discarded; the probe context's flag makes that visible. The remaining tests
 * cover expiry under virtual time and the two limits of the table, by number and by bytes.
 */
#include <atomic>
#include <string>
#include <vector>

#include "IdentityTestFixture.h"
#include "identity/nsWebserverUniqueToken.h"
#include "identity/nsWebserverUniqueTokensManager.h"
#include "mozilla/RefPtr.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverUniqueTokensChecker.h"
#include "nsIWebserverUniqueTokensManager.h"
#include "nsServiceManagerUtils.h"
#include "tarsilo/nsWebserverContextManager.h"
#include "vemto/Clock.h"
#include "vemto/RandomIdentifier.h"
#include "vemto/RandomIdentifierTesting.h"

namespace {

constexpr char kTimeoutPref[] = "vemto.webserver.unique-tokens-timeout";
constexpr uint32_t kSha256 = nsIWebserverUniqueTokensManager::ALGORITHM_SHA256;
constexpr uint32_t kSha384 = nsIWebserverUniqueTokensManager::ALGORITHM_SHA384;
constexpr uint32_t kSha512 = nsIWebserverUniqueTokensManager::ALGORITHM_SHA512;
constexpr uint32_t kHex = nsIWebserverUniqueTokensManager::ENCODING_HEX;
constexpr uint32_t kBase64 = nsIWebserverUniqueTokensManager::ENCODING_BASE64;

// The secret is the 16 bytes 00 01 ... 0f. Digests from an independent
// implementation: python3 -c 'import hashlib; print(hashlib.sha256(bytes(range(16))).hexdigest())'
constexpr char kSecretHex[] = "009e604a6e419cd6a010ed980eea3d8a";
constexpr char kSecretBase64[] = "AAECAwQFBgcICQoLDA0ODw==";
constexpr char kSha256Hex[] = "be45cb2605bf36bebde684841a28f0fd43c69850a3dce5fedba69928ee3a8991";
constexpr char kSha384Base64[] = "yB35jZ5t6bhYoebroPGjo5nZjEQeZ+EGJgGAZIW7iRJe/VTMeN9fvOq8k818e6E7";
constexpr char kSha512Hex[] =
    "daa295beed4e2ee94c24015b56af626b4f21ef9f44f2b3d40fc41c90900a6bf1"
    "b4867c43c57cda54d1b6fd4869b3f23ced5e0ba3c05d0b1680df4ec7d0762403";
// sha256 of the first 15 bytes only
constexpr char kSha256Of15Hex[] =
    "7071fc3188fde7e7e500d4768f1784bede1a22e991648dcab9dc3219acff1d4c";
constexpr char kPath[] = "/files/report.pdf";

class UniqueTokensTest : public IdentityTest {
 protected:
  void SetUp() override {
    IdentityTest::SetUp();
    mContexts = do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
    mTokens = do_GetService(NS_WEBSERVERUNIQUETOKENSMANAGER_CONTRACTID);
    mChecker = do_QueryInterface(mTokens);
    ASSERT_TRUE(mContexts && mTokens && mChecker);
    mCreator = new ProbeContext(&mCreatorGone);
    // CreateToken takes the creator from the current context, so without this the tokens of the
    // tests below would be refused.
    ASSERT_EQ(NS_OK, mContexts->SetCurrentContext(mCreator));
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the service may be null
    // here. The current context is cleared before the fixture drops its own reference, so that the
    // probe does not stay current into the next test.
    if (mContexts) mContexts->SetCurrentContext(nullptr);
    mCreator = nullptr;
    mChecker = nullptr;
    mTokens = nullptr;
    mContexts = nullptr;
    IdentityTest::TearDown();
  }
  std::string Create(const char* digest, uint32_t algorithm, uint32_t encoding,
                     const char* path = kPath) {
    nsAutoCString id;
    EXPECT_EQ(NS_OK, mTokens->CreateToken(nsDependentCString(path), nsDependentCString(digest),
                                          algorithm, encoding, id));
    return id.get();
  }
  // Redeems the token, so a second call with the same id fails whatever the first one returned. On
  // failure it also expects that no context was handed out, which spares the tests that check
  // themselves.
  nsresult Check(const std::string& id, const char* path, const char* secret,
                 nsCOMPtr<nsIWebserverContext>* context = nullptr) {
    nsCOMPtr<nsIWebserverContext> found;
    nsresult rv = mChecker->CheckToken(nsDependentCString(id.c_str()), nsDependentCString(path),
                                       nsDependentCString(secret), getter_AddRefs(found));
    if (NS_FAILED(rv)) {
      EXPECT_FALSE(found);
    }
    if (context) *context = found;
    return rv;
  }

  nsCOMPtr<nsIWebserverContextManager> mContexts;
  nsCOMPtr<nsIWebserverUniqueTokensManager> mTokens;
  nsCOMPtr<nsIWebserverUniqueTokensChecker> mChecker;
  // The probe context gets the address of this flag, so the flag is declared before mCreator:
  // members are destroyed in reverse order, and it outlives the fixture's reference.
  std::atomic<bool> mCreatorGone{false};
  RefPtr<ProbeContext> mCreator;
};

TEST_F(UniqueTokensTest, UsedOnceOnBehalfOfItsCreator) {
  const std::string id = Create(kSha256Hex, kSha256, kHex);
  EXPECT_TRUE(IsIdentifier(id)) << id;

  ASSERT_EQ(NS_OK, mContexts->SetCurrentContext(nullptr)) << "the redeemer has no user";
  nsCOMPtr<nsIWebserverContext> context;
  ASSERT_EQ(NS_OK, Check(id, kPath, kSecretHex, &context));
  // There is no current context at this point, so the one returned can only come from the token's
  // own record.
  EXPECT_EQ(static_cast<nsIWebserverContext*>(mCreator.get()), context.get());
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, Check(id, kPath, kSecretHex)) << "used up";
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, Check("never-made", kPath, kSecretHex));
}

TEST_F(UniqueTokensTest, NoTokenWithoutAUser) {
  ASSERT_EQ(NS_OK, mContexts->SetCurrentContext(nullptr));
  nsAutoCString id("untouched");
  // The refusal must also leave the caller's id as it was, which is why it starts with a
  // recognisable text and not empty.
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED,
            mTokens->CreateToken(nsDependentCString(kPath), nsDependentCString(kSha256Hex), kSha256,
                                 kHex, id));
  EXPECT_TRUE(id.EqualsLiteral("untouched"));
}

TEST_F(UniqueTokensTest, GeneratorFailureRegistersNothing) {
  vemto::SetRandomIdentifierFailureForTest(true);
  nsAutoCString id;
  EXPECT_EQ(NS_ERROR_FAILURE,
            mTokens->CreateToken(nsDependentCString(kPath), nsDependentCString(kSha256Hex), kSha256,
                                 kHex, id));
  vemto::SetRandomIdentifierFailureForTest(false);
  // The current context and the fixture's pointer are the two other references to the creator.
  // With both dropped, the flag stays false if the failed call left a record behind.
  ASSERT_EQ(NS_OK, mContexts->SetCurrentContext(nullptr));
  mCreator = nullptr;
  EXPECT_TRUE(mCreatorGone) << "the discarded record let go of the creator";
}

TEST_F(UniqueTokensTest, AFailedCheckUsesTheTokenUp) {
  const std::string id = Create(kSha256Hex, kSha256, kHex);
  // The wrong secret has the right length, 32 digits for 16 bytes, so the digest is what refuses
  // it. The correct secret then fails as well, which means that a token allows a single guess.
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, Check(id, kPath, "ffffffffffffffffffffffffffffffff"));
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, Check(id, kPath, kSecretHex));
}

TEST_F(UniqueTokensTest, AlgorithmsEncodingsPathsAndSecrets) {
  const std::string odd = std::string(kSecretHex) + "f";
  // The first byte of the secret is 00, so "zz" in its place decodes to the same 16 bytes as long
  // as non-digits count as 0.
  const std::string junkForZeros = "zz" + std::string(kSecretHex).substr(2);
  const struct {
    const char* what;
    const char* digest;
    uint32_t algorithm;
    uint32_t encoding;
    const char* path;
    const char* secret;
    bool accepted;
  } cases[] = {
      {"SHA-256, hexadecimal", kSha256Hex, kSha256, kHex, kPath, kSecretHex, true},
      {"SHA-384, Base64", kSha384Base64, kSha384, kBase64, kPath, kSecretBase64, true},
      {"SHA-512, hexadecimal", kSha512Hex, kSha512, kHex, kPath, kSecretHex, true},
      {"upper-case hexadecimal", kSha256Hex, kSha256, kHex, kPath,
       "000102030405060708090A0B0C0D0E0F", true},
      {"odd last character ignored", kSha256Hex, kSha256, kHex, kPath, odd.c_str(), true},
      {"non-digits count as 0", kSha256Hex, kSha256, kHex, kPath, junkForZeros.c_str(), true},
      {"path in other case", kSha256Hex, kSha256, kHex, "/files/Report.pdf", kSecretHex, false},
      {"path with trailing slash", kSha256Hex, kSha256, kHex, "/files/report.pdf/", kSecretHex,
       false},
      {"15-byte secret with its own digest", kSha256Of15Hex, kSha256, kHex, kPath,
       "000102030405060708090a0b0c0d0e", false},
      {"hexadecimal digest taken as raw bytes", kSha256Hex, kSha256, 0, kPath, kSecretHex, false},
      {"unknown algorithm 0x20000", kSha256Hex, 0x20000, kHex, kPath, kSecretHex, false},
      {"unknown algorithm 256", kSha256Hex, 256, kHex, kPath, kSecretHex, false},
      {"digest of another algorithm", kSha256Hex, kSha512, kHex, kPath, kSecretHex, false},
      {"secret that is not Base64", kSha384Base64, kSha384, kBase64, kPath,
       "!!!!!!!!!!!!!!!!!!!!!!!!", false},
      {"empty secret", kSha256Hex, kSha256, kHex, kPath, "", false},
  };
  for (const auto& c : cases) {
    // Create expects success in every row, including those with an unknown algorithm or a digest
    // that does not fit it. Such mistakes show only when the token is redeemed.
    const std::string id = Create(c.digest, c.algorithm, c.encoding);
    // All refusals share one error, the same as for an id that was never made, so the redeemer
    // cannot learn which part was wrong. The 15-byte secret is refused although its digest
    // matches, so its length counts by itself.
    EXPECT_EQ(c.accepted ? NS_OK : NS_ERROR_FILE_NOT_FOUND, Check(id, c.path, c.secret)) << c.what;
  }
}

TEST_F(UniqueTokensTest, UnusedTokensExpire) {
  UseVirtualTime();
  SetInt(kTimeoutPref, 30);
  const std::string early = Create(kSha256Hex, kSha256, kHex);
  // Two tokens of the same age are needed, because checking one at 29 s uses it up and leaves
  // nothing to test at 30.2 s.
  const std::string late = Create(kSha256Hex, kSha256, kHex);
  AdvanceAndRun(29000);
  EXPECT_EQ(NS_OK, Check(early, kPath, kSecretHex)) << "29 s after creation";
  AdvanceAndRun(1200);
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, Check(late, kPath, kSecretHex));
}

// No client grows the table without bound: the oldest token goes first.
TEST_F(UniqueTokensTest, TheOldestTokenMakesRoomPastTheLimit) {
  UseVirtualTime();
  const std::string oldest = Create(kSha256Hex, kSha256, kHex);
  // Makes the first token strictly older than the rest, which all share the next millisecond, so
  // there is no doubt about which one has to go.
  vemto::clock::Advance(1);
  std::string newest;
  // Together with the first token this makes one more than the limit, so exactly one has to make
  // room.
  for (size_t i = 0; i < nsWebserverUniqueTokensManager::kTokenLimit; ++i)
    newest = Create(kSha256Hex, kSha256, kHex);
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, Check(oldest, kPath, kSecretHex));
  EXPECT_EQ(NS_OK, Check(newest, kPath, kSecretHex));
}

// A token's path and digest are its client's to choose: the table counts
// their bytes, so long ones push out older tokens sooner, and one larger than
// the whole table is refused without touching the others.
TEST_F(UniqueTokensTest, TheTableCountsTheBytesItsTokensCarry) {
  UseVirtualTime();
  constexpr size_t kTable = nsWebserverUniqueTokensManager::kTokenBytes;
  const std::string first = Create(kSha256Hex, kSha256, kHex);
  vemto::clock::Advance(1);
  // The path alone is as large as the whole table, so with the digest and the fixed cost of an
  // entry it can never fit.
  const std::string huge(kTable, 'p');
  nsAutoCString id;
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE,
            mTokens->CreateToken(nsDependentCString(huge.c_str()), nsDependentCString(kSha256Hex),
                                 kSha256, kHex, id));
  // Shows that the refused token pushed nothing out. It also uses the first token up, so the count
  // below starts with an empty table.
  EXPECT_EQ(NS_OK, Check(first, kPath, kSecretHex));

  // Tokens with long paths: only as many as fit the table's bytes are kept,
  // far fewer than kTokenLimit, and the newest of them stay.
  const std::string longPath = "/" + std::string(kTable / 8, 'a');
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) {
    ids.push_back(Create(kSha256Hex, kSha256, kHex, longPath.c_str()));
    vemto::clock::Advance(1);
  }
  // A token costs its path, here an eighth of the table plus the slash, then 32 bytes for the
  // decoded SHA-256 digest and a fixed amount per entry. Eight of them would exceed the table by
  // those extras, so seven fit.
  const size_t fit = kTable / (kTable / 8 + 1 + 32 + nsWebserverUniqueToken::kEntryBytes);
  ASSERT_EQ(7u, fit);
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    // With 16 tokens and room for 7, those from index 9 on are kept: 9 + 7 is 16, while 8 + 7 is
    // only 15. Checking one frees its bytes but brings no evicted token back.
    EXPECT_EQ(i + fit >= ids.size() ? NS_OK : NS_ERROR_FILE_NOT_FOUND,
              Check(ids[i], longPath.c_str(), kSecretHex));
  }
}

TEST_F(UniqueTokensTest, ExpiredTokenIsRefusedBeforeTheSweepRuns) {
  UseVirtualTime();
  SetInt(kTimeoutPref, 30);
  const std::string id = Create(kSha256Hex, kSha256, kHex);
  vemto::clock::Advance(31000);  // the main loop does not run: no sweep
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, Check(id, kPath, kSecretHex));
}

TEST_F(UniqueTokensTest, SweepOnTheMainThreadLetsGoOfTheCreator) {
  UseVirtualTime();
  SetInt(kTimeoutPref, 30);
  // Made on a worker that is gone by the time the token expires.
  RunOnRetiredThread([&] {
    ASSERT_EQ(NS_OK, mContexts->SetCurrentContext(mCreator));
    Create(kSha256Hex, kSha256, kHex);
    // Cleared again before the worker ends, so that the token is all that keeps the creator from
    // this side.
    ASSERT_EQ(NS_OK, mContexts->SetCurrentContext(nullptr));
  });
  ASSERT_EQ(NS_OK, mContexts->SetCurrentContext(nullptr));
  mCreator = nullptr;
  // The current context and the fixture's pointer are gone by now, so the flag can only still be
  // false because the token holds the last reference.
  EXPECT_FALSE(mCreatorGone) << "the token holds its creator";
  AdvanceAndRun(31000);
  EXPECT_TRUE(mCreatorGone) << "swept";
}

TEST_F(UniqueTokensTest, ChangedTimeoutRearmsTheSweep) {
  UseVirtualTime();
  SetInt(kTimeoutPref, 30);
  Create(kSha256Hex, kSha256, kHex);
  ASSERT_EQ(NS_OK, mContexts->SetCurrentContext(nullptr));
  mCreator = nullptr;
  AdvanceAndRun(10000);
  // The token is 10 s old and the new limit is 5 s, so it is overdue at once, but its creator is
  // let go only when the main loop runs the newly armed sweep.
  SetInt(kTimeoutPref, 5);
  EXPECT_FALSE(mCreatorGone) << "no sweep at the change itself";
  AdvanceAndRun(100);
  EXPECT_TRUE(mCreatorGone);
}

}  // namespace
