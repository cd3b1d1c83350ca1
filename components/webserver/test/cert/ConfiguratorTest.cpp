/*
 * Checks how nsWebserverConfigurator reads its three thread limits from preferences, and that it
 * supports weak references. The limit tests walk kLimits, which pairs each preference with its
 * getter, change the preference through mPrefs and call the getter on the same configurator, so a
 * cached value would show up as a failure. Every test gets a new profile, so preferences deleted
 * in one do not affect the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ProfileFixture.h"
#include "mozilla/RefPtr.h"
#include "nsIPrefService.h"
#include "nsWeakReference.h"
#include "tarsilo/nsWebserverConfigurator.h"

namespace {

class ConfiguratorTest : public ProfileFixture {
 protected:
  void SetUp() override {
    ProfileFixture::SetUp();
    mConfigurator = new nsWebserverConfigurator();
    ASSERT_EQ(NS_OK, mConfigurator->Init());
  }
  void TearDown() override {
    mConfigurator = nullptr;
    ProfileFixture::TearDown();
  }

  RefPtr<nsWebserverConfigurator> mConfigurator;
};

// The getter is a member pointer, so one loop can run the same cases against each limit.
struct Limit {
  const char* pref;
  nsresult (nsWebserverConfigurator::*getter)(uint16_t*);
};
const Limit kLimits[] = {
    {"vemto.webserver.max-threads", &nsWebserverConfigurator::GetMaxThreads},
    {"vemto.webserver.min-threads", &nsWebserverConfigurator::GetMinThreads},
    {"vemto.webserver.max-idle-threads", &nsWebserverConfigurator::GetMaxIdleThreads},
};

TEST_F(ConfiguratorTest, ShippedDefaultsGiveUsableLimits) {
  uint16_t maxThreads = 0, minThreads = 0, maxIdle = 0;
  ASSERT_EQ(NS_OK, mConfigurator->GetMaxThreads(&maxThreads));
  ASSERT_EQ(NS_OK, mConfigurator->GetMinThreads(&minThreads));
  ASSERT_EQ(NS_OK, mConfigurator->GetMaxIdleThreads(&maxIdle));
  // The server starts its pool only when the minimum fits under the maximum.
  EXPECT_LE(minThreads, maxThreads);
  EXPECT_LE(maxIdle, maxThreads);
}

// Each limit read afresh, refused outside 1 to 65535, the result untouched
// on refusal.
TEST_F(ConfiguratorTest, LimitsAreReadAtEachCallAndRefusedOutOfRange) {
  struct Case {
    std::optional<int32_t> value;  // nullopt: the preference is removed
    bool accepted;
  };
  // The values around the edges catch a plain cast to uint16_t, which would turn -1 into 65535,
  // 65536 into 0 and 70000 into 4464. The unset case stands last because it also deletes the
  // shipped default.
  const Case cases[] = {
      {1, true},   {65535, true},  {7, true},      {0, false},
      {-1, false}, {65536, false}, {70000, false}, {std::nullopt, false},
  };
  for (const Limit& limit : kLimits) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(limit.pref) + " = " +
                   (c.value ? std::to_string(*c.value) : std::string("unset")));
      if (c.value) {
        ASSERT_EQ(NS_OK, mPrefs->SetIntPref(limit.pref, *c.value));
      } else {
        // Clearing the user value alone would uncover the shipped default, so that is deleted from
        // the default branch as well.
        mPrefs->ClearUserPref(limit.pref);
        nsCOMPtr<nsIPrefService> service = do_QueryInterface(mPrefs);
        nsCOMPtr<nsIPrefBranch> defaults;
        ASSERT_EQ(NS_OK, service->GetDefaultBranch("", getter_AddRefs(defaults)));
        defaults->DeleteBranch(limit.pref);
      }
      // 4242 is a valid limit that no case sets, so finding it afterwards shows that the getter
      // wrote nothing.
      uint16_t result = 4242;
      nsresult rv = (mConfigurator.get()->*limit.getter)(&result);
      if (c.accepted) {
        EXPECT_EQ(NS_OK, rv);
        EXPECT_EQ(*c.value, result);
      } else {
        EXPECT_TRUE(NS_FAILED(rv));
        EXPECT_EQ(4242, result);
      }
    }
  }
}

TEST_F(ConfiguratorTest, ALimitOfAnotherTypeIsRefused) {
  for (const Limit& limit : kLimits) {
    SCOPED_TRACE(limit.pref);
    nsCOMPtr<nsIPrefService> service = do_QueryInterface(mPrefs);
    nsCOMPtr<nsIPrefBranch> defaults;
    ASSERT_EQ(NS_OK, service->GetDefaultBranch("", getter_AddRefs(defaults)));
    defaults->DeleteBranch(limit.pref);
    // The shipped default is gone by now, so the string is the only value under this name. Its
    // text would be an acceptable limit if it were converted, so the refusal is about the type.
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(limit.pref, "12"));
    uint16_t result = 4242;
    EXPECT_TRUE(NS_FAILED((mConfigurator.get()->*limit.getter)(&result)));
    EXPECT_EQ(4242, result);
  }
}

TEST_F(ConfiguratorTest, AnswersItsInterfacesAndWeakReferences) {
  nsCOMPtr<nsIWebserverConfigurator> asInterface =
      do_QueryInterface(static_cast<nsIWebserverConfigurator*>(mConfigurator.get()));
  ASSERT_TRUE(asInterface);
  nsCOMPtr<nsISupportsWeakReference> weakSource = do_QueryInterface(asInterface);
  ASSERT_TRUE(weakSource);
  nsCOMPtr<nsIWeakReference> weak;
  ASSERT_EQ(NS_OK, weakSource->GetWeakReference(getter_AddRefs(weak)));
  nsCOMPtr<nsIWebserverConfigurator> again = do_QueryReferent(weak);
  EXPECT_EQ(asInterface, again);
  // Every strong reference has to go, the fixture's own included, before the weak one can be
  // expected to answer null.
  again = nullptr;
  asInterface = nullptr;
  weakSource = nullptr;
  mConfigurator = nullptr;
  nsCOMPtr<nsIWebserverConfigurator> gone = do_QueryReferent(weak);
  EXPECT_FALSE(gone);
}

}  // namespace
