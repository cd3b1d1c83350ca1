/*
 * Builds and takes down the world an identity test runs in, and holds the helpers for clock,
 * threads and identifiers. SetUp creates the profile, starts the component model, registers the
 * identity classes and then gets the preferences; TearDown goes back in the reverse direction. The
 * preference setters work on mPrefs and so are usable only between the two.
 */
#include "IdentityTestFixture.h"

#include "identity/nsWebserverCrypto.h"
#include "identity/nsWebserverPasswordContext.h"
#include "identity/nsWebserverSessionManager.h"
#include "identity/nsWebserverUniqueTokensManager.h"
#include "mozilla/RefPtr.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "tarsilo/nsWebserverContextManager.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/PasswordCipherTesting.h"
#include "vemto/RandomIdentifier.h"
#include "vemto/RandomIdentifierTesting.h"
#include "vemto/TestClassRegistration.h"

namespace {

// Made for every request, where the module keeps singletons: the service
// manager keeps the one instance of a service.
void RegisterIdentityClasses() {
  static const nsCID kSessionManager = NS_WEBSERVERSESSIONMANAGER_CID;
  static const nsCID kPasswordContext = NS_WEBSERVERPASSWORDCONTEXT_CID;
  static const nsCID kContextManager = NS_WEBSERVERCONTEXTMANAGER_CID;
  static const nsCID kCrypto = NS_WEBSERVERCRYPTO_CID;
  static const nsCID kTokens = NS_WEBSERVERUNIQUETOKENSMANAGER_CID;
  // A fatal failure in here leaves just this function, but googletest still skips the test body
  // once SetUp is over.
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsWebserverSessionManager>(
                       kSessionManager, NS_WEBSERVERSESSIONMANAGER_CONTRACTID));
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsWebserverPasswordContext>(
                       kPasswordContext, NS_WEBSERVERPASSWORDCONTEXT_CONTRACTID));
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsWebserverContextManager>(
                       kContextManager, NS_WEBSERVERCONTEXTMANAGER_CONTRACTID));
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsWebserverCrypto>(
                       kCrypto, NS_WEBSERVERCRYPTO_CONTRACTID));
  ASSERT_EQ(NS_OK, vemto::test::RegisterMadeWithInit<nsWebserverUniqueTokensManager>(
                       kTokens, NS_WEBSERVERUNIQUETOKENSMANAGER_CONTRACTID));
}

}  // namespace

void IdentityTest::SetUp() {
  ASSERT_TRUE(mTemporaryProfile.Create("identity", "device"));
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  RegisterIdentityClasses();
  mPrefs = do_GetService("@mozilla.org/preferences-service;1");
  ASSERT_TRUE(mPrefs);
}

// The failure switches are reset here because a test may leave early on an ASSERT with one still
// on, and the next test in the process would meet it. The preferences are released before
// Shutdown, and the profile goes last.
void IdentityTest::TearDown() {
  vemto::SetPasswordCipherFailureForTest(false);
  vemto::SetRandomIdentifierFailureForTest(false);
  mPrefs = nullptr;
  vemto::core::Shutdown();
  mTemporaryProfile.Remove();
}

void IdentityTest::SetInt(const char* name, int32_t value) {
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(name, value));
}
void IdentityTest::SetString(const char* name, const char* value) {
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref(name, value));
}
void IdentityTest::SetBool(const char* name, bool value) {
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref(name, value));
}
void IdentityTest::Clear(const char* name) { mPrefs->ClearUserPref(name); }

// The cast comes before the multiplication because the product, 1.7e15, does not fit in 32 bits.
void IdentityTest::UseVirtualTime() { vemto::clock::UseVirtualTime(int64_t(1700000000) * 1000000); }

void IdentityTest::AdvanceAndRun(int64_t ms) {
  constexpr int64_t kStepMs = 10;
  for (int64_t done = 0; done < ms;) {
    // The last step is cut to what is left: 25 ms run as 10, 10 and 5. With zero or a negative ms
    // the loop does nothing, not even run pending events.
    const int64_t step = std::min(kStepMs, ms - done);
    vemto::clock::Advance(step);
    NS_ProcessPendingEvents(nullptr);
    done += step;
  }
}

void RunOnRetiredThread(std::function<void()> fn) {
  nsCOMPtr<nsIThread> thread;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread)));
  nsCOMPtr<nsIRunnable> job = NS_NewRunnableFunction("identity test", std::move(fn));
  // The synchronous dispatch returns after fn has run, so fn may capture the caller's locals by
  // reference. Shutdown then waits for the thread to end.
  ASSERT_EQ(NS_OK, thread->Dispatch(job, NS_DISPATCH_SYNC));
  ASSERT_EQ(NS_OK, thread->Shutdown());
}

bool IsIdentifier(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix already differs in compare, and the size test makes the 43
  // exact: a prefix of 3 characters needs a text of 46.
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() != prefix.size() + 43)
    return false;
  for (size_t i = prefix.size(); i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}
