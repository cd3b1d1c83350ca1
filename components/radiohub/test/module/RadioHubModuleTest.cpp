// The module as the host loads it: one hub per process, its class
// information and the names pages and remote callers reach it by.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIClassInfo.h"
#include "nsIComponentManager.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIRadioHub.h"
#include "nsISystemAdapterSerialListener.h"
#include "nsITimerCallback.h"
#include "nsIWeakReference.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsWeakReference.h"
#include "vemto/ClassInfo.h"
#include "vemto/ClassInfoTesting.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/SecretPrefs.h"
#include "vemto/TemporaryProfile.h"

namespace {

// Starts a host on a fresh temporary profile with only the radio hub module loaded, then examines
// it through the interfaces a host offers: service and component managers, class information,
// categories and preferences. SetUp fills the profile before the host starts, and TearDown stops
// the host before the profile goes. The tests share no state beyond that profile, so each one
// fetches its services anew.
class RadioHubModuleTest : public ::testing::Test {
 protected:
  // The default preference file has to be in place before the host starts. StartWithModules
  // answers with a text, and the empty one means success. A failed ASSERT here makes gtest skip
  // the test body but still run TearDown.
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("radiohub-module"));
    std::filesystem::create_directories(mProfile.DefaultPrefs());
    std::filesystem::copy_file(RADIOHUB_DEFAULT_PREFS, mProfile.DefaultPrefs() + "/radiohub.js");
    ASSERT_EQ("", mProfile.StartWithModules({RADIOHUB_MODULE}));
  }
  void TearDown() override {
    // The host goes down first, while the profile directory it was started on still exists.
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  vemto::test::TemporaryProfile mProfile;
};

TEST_F(RadioHubModuleTest, OneHubPerProcessAndNoAggregation) {
  nsCOMPtr<nsIRadioHub> first = do_GetService(NS_RADIOHUB_CONTRACTID);
  // Asking for a new instance must give the very object the service manager holds, so both
  // pointers compare equal.
  nsCOMPtr<nsIRadioHub> second = do_CreateInstance(NS_RADIOHUB_CONTRACTID);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);

  nsCOMPtr<nsIComponentManager> manager;
  ASSERT_EQ(NS_OK, NS_GetComponentManager(getter_AddRefs(manager)));
  constexpr nsCID kCID = NS_RADIOHUB_CID;
  // A non-null outer object is what turns the call below into a request for aggregation.
  nsISupports* outer = first;
  // Starts as a non-null dummy, so that finding nullptr afterwards proves the failing call cleared
  // it.
  void* result = reinterpret_cast<void*>(1);
  EXPECT_EQ(NS_ERROR_NO_AGGREGATION,
            manager->CreateInstance(kCID, outer, NS_GET_IID(nsIRadioHub), &result));
  EXPECT_EQ(nullptr, result);
}

TEST_F(RadioHubModuleTest, ClassInformationAndInterfaces) {
  nsCOMPtr<nsIRadioHub> hub = do_GetService(NS_RADIOHUB_CONTRACTID);
  ASSERT_TRUE(hub);
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(hub);
  nsCOMPtr<nsIClassInfo> again = do_QueryInterface(hub);
  ASSERT_TRUE(info);
  EXPECT_EQ(info, again);
  uint32_t count = 0, flags = 0;
  nsIID** iids = nullptr;
  ASSERT_EQ(NS_OK, info->GetInterfaces(&count, &iids));
  // The order counts, because the loop compares index by index. The ASSERT on the count keeps that
  // loop within these four entries.
  const nsIID expected[] = {NS_GET_IID(nsIRadioHub), NS_GET_IID(nsIObserver),
                            NS_GET_IID(nsISystemAdapterSerialListener),
                            NS_GET_IID(nsITimerCallback)};
  ASSERT_EQ(4u, count);
  for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(iids[i]->Equals(expected[i])) << i;
  // The caller owns both the array and each IID in it, and this frees them together.
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, iids);
  EXPECT_EQ(NS_OK, info->GetFlags(&flags));
  EXPECT_EQ(0x2Au, flags);
  nsCID* cid = nullptr;
  ASSERT_EQ(NS_OK, info->GetClassID(&cid));
  EXPECT_TRUE(cid->Equals(NS_RADIOHUB_CID));
  // GetClassID hands out an allocated copy that the caller frees.
  free(cid);
  EXPECT_EQ("RadioHub", vemto::test::ScriptClassNameOf(info));

  // nsISupports is the weak-reference base's; a weak reference works.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(hub);
  nsCOMPtr<nsISupportsWeakReference> weakBase = do_QueryInterface(hub);
  // An object with several interface bases has several nsISupports subobjects. QueryInterface must
  // settle on one of them as the identity, and the raw cast shows which base it belongs to.
  EXPECT_EQ(static_cast<nsISupports*>(weakBase.get()), identity.get());
  nsCOMPtr<nsIWeakReference> weak;
  ASSERT_EQ(NS_OK, weakBase->GetWeakReference(getter_AddRefs(weak)));
  // The hub is still held by a strong pointer here, so the weak reference must resolve to the same
  // object.
  nsCOMPtr<nsIRadioHub> fromWeak = do_QueryReferent(weak);
  EXPECT_EQ(hub, fromWeak);
  void* unknown = reinterpret_cast<void*>(1);
  // A refused interface must also null the out parameter, which again starts as a dummy.
  EXPECT_EQ(NS_NOINTERFACE, hub->QueryInterface(NS_GET_IID(nsICategoryManager), &unknown));
  EXPECT_EQ(nullptr, unknown);
}

TEST_F(RadioHubModuleTest, NamesForPagesRemoteCallersAndStartUp) {
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  // Each row is category, entry and expected value. Four rows lead to the hub's contract ID; the
  // DOM interface row holds an ID in text form instead.
  const char* const rows[][3] = {
      {"JavaScript-global-constructor", "RadioHub", "@vemto/hub/radiohub;1"},
      {"vemto.webserver.webservices", "nsIRadioHub", "@vemto/hub/radiohub;1"},
      {"profile-after-change", "nsIRadioHub", "@vemto/hub/radiohub;1"},
      {"JavaScript-global-property", "radioHub", "@vemto/hub/radiohub;1"},
      {"JavaScript-DOM-interface", "RadioHub", "feeec992-d88b-4194-8dff-e876a1e06c4c"},
  };
  for (const auto& row : rows) {
    char* value = nullptr;
    // ASSERT rather than EXPECT, since value is only compared and freed after a successful lookup.
    ASSERT_EQ(NS_OK, categories->GetCategoryEntry(row[0], row[1], &value)) << row[1];
    EXPECT_STREQ(row[2], value);
    free(value);
  }
}

// The pin used where a device asks for one and none is known ships as a
// default preference, and logs show it masked.
TEST_F(RadioHubModuleTest, TheDefaultPinIsASecretDefaultPreference) {
  constexpr char kName[] = "vemto.radio-hub.wpan_1.default-pincode";
  nsCOMPtr<nsIPrefService> service = do_GetService(NS_PREFSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  nsCOMPtr<nsIPrefBranch> defaults;
  // The default branch reads shipped defaults only, so a user value could not make this pass. A
  // null root means that full preference names are used.
  ASSERT_EQ(NS_OK, service->GetDefaultBranch(nullptr, getter_AddRefs(defaults)));
  char* pin = nullptr;
  ASSERT_EQ(NS_OK, defaults->GetCharPref(kName, &pin));
  EXPECT_STREQ("5286", pin);
  NS_Free(pin);
  // Eight asterisks stand for a four-digit pin, so the masked form does not give away its length
  // either.
  EXPECT_EQ("********", vemto::LoggedValue(kName, "5286"));
}

}  // namespace
