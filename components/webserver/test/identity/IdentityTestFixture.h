// The component model over a temporary profile and run tree, with the
// identity classes registered as the module would register them, and
// virtual time for expiry.
#ifndef IDENTITYTESTFIXTURE_H
#define IDENTITYTESTFIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "identity/nsWebserverContext.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverContext.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/TemporaryProfile.h"

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void SetInt(const char* name, int32_t value);
  void SetString(const char* name, const char* value);
  void SetBool(const char* name, bool value);
  void Clear(const char* name);

  // Switches to virtual time; the clock starts at a fixed date.
  void UseVirtualTime();
  // Moves virtual time on in small steps, running the main thread's events
  // after each, as the host's event loop would.
  void AdvanceAndRun(int64_t ms);

  nsCOMPtr<nsIPrefBranch> mPrefs;
  vemto::test::TemporaryProfile mTemporaryProfile;
};

// An identity test holding one of the module's services, got by contract
// before each test and let go after it.
template <class Interface>
class IdentityServiceTest : public IdentityTest {
 protected:
  explicit IdentityServiceTest(const char* aContractID) : mContractID(aContractID) {}

  void SetUp() override {
    IdentityTest::SetUp();
    mManager = do_GetService(mContractID);
    ASSERT_TRUE(mManager);
  }
  void TearDown() override {
    mManager = nullptr;
    IdentityTest::TearDown();
  }

  nsCOMPtr<Interface> mManager;

 private:
  const char* const mContractID;
};

// A user context that tells when it is destroyed, for tests of who holds it.
class ProbeContext final : public nsWebserverContext<nsIWebserverContext> {
 public:
  explicit ProbeContext(std::atomic<bool>* destroyed) : mDestroyed(destroyed) { Init(); }
  NS_IMETHOD QueryInterface(const nsIID& aIID, void** aResult) override {
    return QueryContextInterface(aIID, aResult);
  }
  NS_IMETHOD CheckPassword(const nsAString&, bool* aMatches) override {
    *aMatches = false;
    return NS_OK;
  }
  NS_IMETHOD CalculateDigest(const nsACString&, const nsACString&, const nsACString&,
                             const nsACString&, const nsACString&, const nsACString&,
                             const nsACString&, const nsACString&, const nsACString&,
                             nsACString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD DigestAuthenticate(const nsACString&, const nsACString&, const nsACString&,
                                const nsACString&, const nsACString&, const nsACString&,
                                const nsACString&, const nsACString&, const nsACString&,
                                const nsACString&, bool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

 private:
  ~ProbeContext() override { mDestroyed->store(true); }
  std::atomic<bool>* mDestroyed;
};

// Whether text is the prefix followed by exactly 43 ASCII letters and digits.
bool IsIdentifier(const std::string& text, const std::string& prefix = "");

// Runs fn on a new thread (an NSPR thread of the platform) and shuts the
// thread down afterwards, so that whatever the thread kept is let go.
void RunOnRetiredThread(std::function<void()> fn);

#endif
