/*
 * Tests how a user name becomes a login context and how a thread keeps its current one. The
 * earlier tests write the user name, password and cipher preferences and then ask mManager for a
 * context: an error means the credentials are not configured, while NS_OK with a null context
 * means a refusal. The later tests put ProbeContext objects into the slot of a thread and watch
 * their destroyed flags to learn when the slot lets go. Destruction needs the last reference to
 * go, so a test drops its own before it expects a flag to be set.
 */
#include <atomic>
#include <thread>

#include "IdentityTestFixture.h"
#include "mozilla/RefPtr.h"
#include "nsIPasswordCipher.h"
#include "nsIWebserverContextManager.h"
#include "nsServiceManagerUtils.h"
#include "tarsilo/nsWebserverContextManager.h"
#include "vemto/HeldSave.h"
#include "vemto/PasswordCipherTesting.h"
#include "vemto/PrefChange.h"

namespace {

constexpr char kUserPref[] = "vemto.webserver.username";
constexpr char kPasswordPref[] = "vemto.webserver.password";
constexpr char kCryptedPref[] = "vemto.webserver.password-crypted";

class ContextManagerTest : public IdentityServiceTest<nsIWebserverContextManager> {
 protected:
  ContextManagerTest() : IdentityServiceTest(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID) {}
  // The context is emptied first, so a null after the call is the manager's answer and not a
  // leftover of an earlier Get. The result code goes back to the caller, because an error and a
  // null context mean different things here.
  nsresult Get(const char16_t* user, nsCOMPtr<nsIWebserverContext>& context) {
    context = nullptr;
    return mManager->GetContext(nsDependentString(user), "/some/path"_ns, getter_AddRefs(context));
  }
  // A wrong password is still NS_OK and shows only in the flag, so an error code from
  // CheckPassword fails the test by itself.
  bool Accepts(nsIWebserverContext* context, const char16_t* password) {
    bool matches = false;
    EXPECT_EQ(NS_OK, context->CheckPassword(nsDependentString(password), &matches));
    return matches;
  }
  // Reads the slot of the calling thread, so a lambda run on another thread gets that thread's
  // context. The returned pointer holds a reference of its own, which keeps the context alive
  // until the caller drops it.
  nsCOMPtr<nsIWebserverContext> Current() {
    nsCOMPtr<nsIWebserverContext> context;
    EXPECT_EQ(NS_OK, mManager->GetCurrentContext(getter_AddRefs(context)));
    return context;
  }
};

TEST_F(ContextManagerTest, ContextOfTheServerUserFromThePreferences) {
  nsCOMPtr<nsIWebserverContext> context;
  EXPECT_TRUE(NS_FAILED(Get(u"admin", context))) << "no user name configured";
  EXPECT_FALSE(context);

  SetString(kUserPref, "admin");
  EXPECT_TRUE(NS_FAILED(Get(u"admin", context))) << "no password configured";
  EXPECT_FALSE(context);

  SetString(kPasswordPref, "s3cret");
  ASSERT_EQ(NS_OK, Get(u"admin", context));
  ASSERT_TRUE(context);
  EXPECT_TRUE(Accepts(context, u"s3cret"));
  nsAutoString name;
  ASSERT_EQ(NS_OK, context->GetUserName(name));
  EXPECT_TRUE(name.EqualsLiteral(u"admin"));

  // The name must match exactly: another letter case, a trailing space and the empty name are all
  // refused. With both preferences set the refusal is NS_OK and null, unlike the errors above.
  for (const char16_t* other : {u"Admin", u"ADMIN", u"admin ", u"", u"root"}) {
    ASSERT_EQ(NS_OK, Get(other, context));
    EXPECT_FALSE(context) << "not the server's user";
  }

  // A new context each time, with the credentials as they are now.
  nsCOMPtr<nsIWebserverContext> first, second;
  // The first context must go on accepting "s3cret" after the preference says "changed", so a
  // context may not look the password up again when it is checked.
  ASSERT_EQ(NS_OK, Get(u"admin", first));
  SetString(kPasswordPref, "changed");
  ASSERT_EQ(NS_OK, Get(u"admin", second));
  EXPECT_NE(first, second);
  EXPECT_TRUE(Accepts(first, u"s3cret"));
  EXPECT_TRUE(Accepts(second, u"changed"));
  EXPECT_FALSE(Accepts(second, u"s3cret"));

  // The preference text is UTF-8.
  SetString(kPasswordPref, "p\xc3\xa4ss");
  ASSERT_EQ(NS_OK, Get(u"admin", context));
  EXPECT_TRUE(Accepts(context, u"p\u00e4ss"));
}

// While a change of the pair saves, a login is checked against the pair in
// force: a failed save leaves it, a kept one replaces it whole.
TEST_F(ContextManagerTest, ALoginMeetsThePairInForce) {
  // The nonzero value stands for a failing save and 0 for one that succeeds. Both passes write the
  // old pair again, so the second does not depend on what the first left.
  for (const int saveError : {5, 0}) {
    SCOPED_TRACE(saveError ? "the save fails" : "kept");
    SetString(kUserPref, "admin");
    SetString(kPasswordPref, "old-pw");
    vemto::testing::HeldSave held(mTemporaryProfile.Profile() + "/faults");
    nsresult answer = NS_ERROR_UNEXPECTED;
    // The change runs on its own thread because this one has to log in while the save is held.
    // Both names are remembered before either is set, so Keep has the old pair to go back to when
    // the save fails.
    std::thread changer([&] {
      vemto::PrefChange change(mPrefs);
      change.Remember(kUserPref);
      change.Remember(kPasswordPref);
      nsresult rv = mPrefs->SetCharPref(kUserPref, "admin2");
      if (NS_SUCCEEDED(rv)) rv = mPrefs->SetCharPref(kPasswordPref, "new-pw");
      answer = change.Keep(rv);
    });
    ASSERT_TRUE(held.WaitHeld());
    nsCOMPtr<nsIWebserverContext> context;
    // By now the thread has already set "admin2" and "new-pw", yet the manager must still refuse
    // the new name and accept the old pair.
    ASSERT_EQ(NS_OK, Get(u"admin2", context));
    EXPECT_FALSE(context) << "the held change's name";
    ASSERT_EQ(NS_OK, Get(u"admin", context));
    ASSERT_TRUE(context);
    EXPECT_TRUE(Accepts(context, u"old-pw"));
    // Release has to come before join, since the changer cannot finish while its save is held. The
    // join also makes it sound to read answer, a plain variable written by the other thread.
    held.Release(saveError);
    changer.join();
    EXPECT_EQ(saveError == 0, NS_SUCCEEDED(answer));
    // With saveError 5 this asks for admin and expects "old-pw", and admin2 is then refused. With
    // 0 it asks for admin2 and expects "new-pw", and admin is refused. A mix of old name and new
    // password would fail either way.
    ASSERT_EQ(NS_OK, Get(saveError ? u"admin" : u"admin2", context));
    ASSERT_TRUE(context);
    EXPECT_TRUE(Accepts(context, saveError ? u"old-pw" : u"new-pw"));
    ASSERT_EQ(NS_OK, Get(saveError ? u"admin2" : u"admin", context));
    EXPECT_FALSE(context);
  }
}

TEST_F(ContextManagerTest, EncipheredPasswordPreference) {
  const nsCID cipherCID = NS_PASSWORDCIPHER_CID;
  nsCOMPtr<nsIPasswordCipher> cipher = do_GetService(cipherCID);
  ASSERT_TRUE(cipher);
  nsAutoCString cipherText;
  // The password is enciphered together with the name "admin", the same name that goes into the
  // user preference below.
  ASSERT_EQ(NS_OK, cipher->EncipherPassword("s3cret"_ns, "admin"_ns, cipherText));
  SetString(kUserPref, "admin");
  SetString(kPasswordPref, cipherText.get());
  SetBool(kCryptedPref, true);

  nsCOMPtr<nsIWebserverContext> context;
  ASSERT_EQ(NS_OK, Get(u"admin", context));
  ASSERT_TRUE(context);
  EXPECT_TRUE(Accepts(context, u"s3cret"));
  // While the crypted preference is true, the stored text itself must not work as a password.
  EXPECT_FALSE(Accepts(context, NS_ConvertASCIItoUTF16(cipherText).get()));

  // The switch stays on just for this one Get. Should the assertion leave the test early, TearDown
  // turns it off again.
  vemto::SetPasswordCipherFailureForTest(true);
  ASSERT_EQ(NS_OK, Get(u"admin", context)) << "a cipher failure is a refusal, not an error";
  EXPECT_FALSE(context);
  vemto::SetPasswordCipherFailureForTest(false);

  SetBool(kCryptedPref, false);
  ASSERT_EQ(NS_OK, Get(u"admin", context));
  EXPECT_TRUE(Accepts(context, NS_ConvertASCIItoUTF16(cipherText).get())) << "taken as it is";
}

TEST_F(ContextManagerTest, CurrentContextBelongsToItsThread) {
  EXPECT_FALSE(Current());

  // Declared outside the inner blocks because ~ProbeContext writes through these pointers, so the
  // flags have to outlive the contexts.
  std::atomic<bool> aGone{false}, bGone{false};
  {
    // The block ends the test's own reference, which leaves the slot as the sole owner of this
    // context.
    RefPtr<ProbeContext> a = new ProbeContext(&aGone);
    ASSERT_EQ(NS_OK, mManager->SetCurrentContext(a));
  }
  EXPECT_FALSE(aGone) << "the slot holds it";
  // Setting the context that is already current, while the slot holds the
  // only reference, must keep it alive.
  {
    // Once same is cleared, raw is valid only through the slot's reference. A setter that released
    // the old value before adding a reference to the new one would destroy the object it is about
    // to store.
    nsCOMPtr<nsIWebserverContext> same = Current();
    nsIWebserverContext* raw = same;
    same = nullptr;
    ASSERT_EQ(NS_OK, mManager->SetCurrentContext(raw));
  }
  EXPECT_FALSE(aGone);
  ASSERT_TRUE(Current());

  RefPtr<ProbeContext> b = new ProbeContext(&bGone);
  ASSERT_EQ(NS_OK, mManager->SetCurrentContext(b));
  EXPECT_TRUE(aGone) << "replaced: released";
  EXPECT_EQ(static_cast<nsIWebserverContext*>(b.get()), Current().get());

  // Another thread sees only its own.
  bool otherSawNone = false;
  std::thread([&] { otherSawNone = !Current(); }).join();
  EXPECT_TRUE(otherSawNone);

  ASSERT_EQ(NS_OK, mManager->SetCurrentContext(nullptr));
  EXPECT_FALSE(Current());
  // The test's reference goes last, so the flag can become true only if setting null has already
  // dropped the slot's reference.
  b = nullptr;
  EXPECT_TRUE(bGone) << "setting null released it";
}

TEST_F(ContextManagerTest, EndingThreadReleasesItsContext) {
  std::atomic<bool> onPlatformThread{false}, onPlainThread{false};
  // The thread is shut down before this call returns, so the flag can be read straight afterwards.
  RunOnRetiredThread([&] {
    RefPtr<ProbeContext> context = new ProbeContext(&onPlatformThread);
    ASSERT_EQ(NS_OK, mManager->SetCurrentContext(context));
  });
  EXPECT_TRUE(onPlatformThread);

  // A std::thread is not created by the platform, so releasing its slot cannot depend on the
  // shutdown of an nsIThread.
  std::thread([&] {
    RefPtr<ProbeContext> context = new ProbeContext(&onPlainThread);
    ASSERT_EQ(NS_OK, mManager->SetCurrentContext(context));
  }).join();
  EXPECT_TRUE(onPlainThread);
}

// A process has 128 NSPR thread-private indexes and never gets one back:
// managers made again and again (an Init tried again after a failure, the
// component model restarted) all start and keep their threads apart.
TEST_F(ContextManagerTest, MoreManagersThanThreadIndexesAllStart) {
  // If each Init took a new index, the 128 would be used up before i reached 200. Every manager is
  // released at the end of its pass, which would not give an index back.
  for (int i = 0; i < 200; ++i) {
    RefPtr<nsWebserverContextManager> manager = new nsWebserverContextManager();
    ASSERT_EQ(NS_OK, manager->Init()) << "manager " << i;
  }
  // After the loop the fixture's own manager must still store a context and keep it from other
  // threads.
  std::atomic<bool> gone{false};
  RefPtr<ProbeContext> context = new ProbeContext(&gone);
  ASSERT_EQ(NS_OK, mManager->SetCurrentContext(context));
  EXPECT_EQ(static_cast<nsIWebserverContext*>(context.get()), Current().get());
  bool otherSawNone = false;
  std::thread([&] { otherSawNone = !Current(); }).join();
  EXPECT_TRUE(otherSawNone);
  ASSERT_EQ(NS_OK, mManager->SetCurrentContext(nullptr));
}

TEST_F(ContextManagerTest, AnswersItsSecondInterfaceName) {
  const nsIID alias = {
      0xe3676d22, 0x67fb, 0x4de2, {0x96, 0x79, 0x87, 0x0c, 0xfb, 0x36, 0xf9, 0xc3}};
  nsISupports* found = nullptr;
  ASSERT_EQ(NS_OK, mManager->QueryInterface(alias, reinterpret_cast<void**>(&found)));
  EXPECT_EQ(static_cast<nsISupports*>(mManager.get()), found);
  // QueryInterface hands out a counted reference and found is a raw pointer, so it has to be
  // released by hand.
  found->Release();
}

}  // namespace
