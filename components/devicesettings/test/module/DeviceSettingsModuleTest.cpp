// The module's classes, class information, categories and load steps,
// through the component manager as every caller reaches them, with and
// without a logging service.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mozilla/Module.h"
#include "nsComponentManagerUtils.h"
#include "nsIClassInfo.h"
#include "nsIComponentManager.h"
#include "nsIHttpdWebservices.h"
#include "nsIWeakReference.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "uiIAVCaptureAdapter.h"
#include "uiIAudio.h"
#include "uiIAuthentication.h"
#include "uiIDigitalTvReceiver.h"
#include "uiIDisplay.h"
#include "uiIDns.h"
#include "uiILan.h"
#include "uiINtp.h"
#include "uiIProxy.h"
#include "uiIService.h"
#include "uiISystem.h"
#include "uiIVorndell.h"
#include "uiIWlan.h"
#include "uiIWwan.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/FailureCodes.h"
#include "vemto/LogCapture.h"
#include "vemto/ModuleFixture.h"
#include "vemto/ModuleStepsTesting.h"
#include "vemto/TemporaryProfile.h"

namespace fs = std::filesystem;

namespace {

// Loads the built module through the component core from a temporary profile and checks what
// callers get from it. SetUp links the library into a components directory, starts the core and
// loads from there; TearDown shuts the core down and then judges what was logged. The class table
// drives the checks of creation, interfaces and class information, and its size is held against
// the module's own list. The tests run with and without a log capture, so they may look at log
// lines only when the capture exists.
struct ClassRow {
  const char* contract;
  nsCID cid;
  std::vector<nsIID> interfaces;  // as the class information lists them
};

// A class added to the module needs a row here, since the number of rows is compared with the
// module's own class list. Order inside an interface list matters: objects are requested by the
// first one, and the class information is compared index by index. One row has two interfaces, so
// the 14 rows give the fifteen names of the category test.
const ClassRow kClasses[] = {
    {NS_UISERVICE_CONTRACTID, NS_UISERVICE_CID, {NS_GET_IID(uiIService)}},
    {NS_UIAUDIO_CONTRACTID, NS_UIAUDIO_CID, {NS_GET_IID(uiIAudio)}},
    {NS_UIAUTHENTICATION_CONTRACTID, NS_UIAUTHENTICATION_CID, {NS_GET_IID(uiIAuthentication)}},
    {NS_UIDISPLAY_CONTRACTID, NS_UIDISPLAY_CID, {NS_GET_IID(uiIDisplay)}},
    {NS_UIDNS_CONTRACTID, NS_UIDNS_CID, {NS_GET_IID(uiIDns)}},
    {NS_UILAN_CONTRACTID, NS_UILAN_CID, {NS_GET_IID(uiILan)}},
    {NS_UINTP_CONTRACTID, NS_UINTP_CID, {NS_GET_IID(uiINtp)}},
    {NS_UIVORNDELL_CONTRACTID, NS_UIVORNDELL_CID, {NS_GET_IID(uiIVorndell), NS_GET_IID(uiIAppli)}},
    {NS_UIPROXY_CONTRACTID, NS_UIPROXY_CID, {NS_GET_IID(uiIProxy)}},
    {NS_UISYSTEM_CONTRACTID, NS_UISYSTEM_CID, {NS_GET_IID(uiISystem)}},
    {NS_UIWLAN_CONTRACTID, NS_UIWLAN_CID, {NS_GET_IID(uiIWlan)}},
    {NS_UIWWAN_CONTRACTID, NS_UIWWAN_CID, {NS_GET_IID(uiIWwan)}},
    {NS_UIDIGITALTVRECEIVER_CONTRACTID,
     NS_UIDIGITALTVRECEIVER_CID,
     {NS_GET_IID(uiIDigitalTvReceiver)}},
    {NS_UIAVCAPTUREADAPTER_CONTRACTID,
     NS_UIAVCAPTUREADAPTER_CID,
     {NS_GET_IID(uiIAVCaptureAdapter)}},
};

bool IsRoot(const ClassRow& row) { return row.cid.Equals(NS_UISERVICE_CID); }

// Param: whether a logging service is there (a capturing one) or missing.
class DeviceSettingsModuleTest : public ::testing::TestWithParam<bool> {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs, so it has to cope with a
  // capture that was never made.
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("devicesettings-module"));
    const std::string components = mProfile.Root() + "/components";
    fs::create_directories(components);
    fs::create_symlink(DEVICESETTINGS_MODULE, components + "/libdevicesettings.so");
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    // Made before the module is loaded, so that lines logged while loading are captured too. In
    // the other run mCapture stays null.
    if (GetParam()) mCapture = std::make_unique<vemto::testing::LogCapture>();
    auto report = vemto::core::LoadModulesFromDirectory(components);
    ASSERT_TRUE(report.errors.empty()) << report.errors.front();
    ASSERT_EQ(1u, report.loaded.size());
  }
  void TearDown() override {
    // Shutdown comes before the check, so lines logged while the module goes away are judged as
    // well.
    vemto::core::Shutdown();
    if (mCapture) {
      // Making objects logs nothing worth telling but the notes of the
      // digital-TV receiver and the capture input, which look their
      // adapters up as they are made.
      for (const auto& message : mCapture->Messages()) {
        const std::string line = message.logger + " " + message.level + " " + message.text;
        // Any other line fails the test, so a test that causes further lines has to clear the
        // capture before it ends.
        EXPECT_TRUE(line == "ui DEBUG No DVB receiver found" ||
                    line == "ui DEBUG No AVCapture Adapter found")
            << line;
      }
    }
    mCapture.reset();
    mProfile.Remove();
  }

  vemto::test::TemporaryProfile mProfile;
  std::unique_ptr<vemto::testing::LogCapture> mCapture;
};

TEST_P(DeviceSettingsModuleTest, EachClassByContractAndClassIDWithItsClassInformation) {
  nsCOMPtr<nsIComponentManager> manager;
  ASSERT_EQ(NS_OK, NS_GetComponentManager(getter_AddRefs(manager)));
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.contract);
    const nsIID& primary = row.interfaces.front();
    nsCOMPtr<nsISupports> byContract, byClass;
    // Both objects are held at the same time, so two separate objects cannot share an address and
    // the comparison below can be relied on.
    ASSERT_EQ(NS_OK, manager->CreateInstanceByContractID(row.contract, nullptr, primary,
                                                         getter_AddRefs(byContract)));
    ASSERT_EQ(NS_OK, manager->CreateInstance(row.cid, nullptr, primary, getter_AddRefs(byClass)));
    // The root service is one object; every area object is made per request.
    EXPECT_EQ(IsRoot(row), byContract == byClass);

    // Starts as a non-null value, so the null check proves that the refused call cleared the
    // result.
    void* result = reinterpret_cast<void*>(1);
    EXPECT_EQ(NS_ERROR_NO_AGGREGATION, manager->CreateInstance(row.cid, byClass, primary, &result));
    EXPECT_EQ(nullptr, result);

    // Weak references are not handed out through QueryInterface.
    result = reinterpret_cast<void*>(1);
    EXPECT_EQ(NS_NOINTERFACE,
              byClass->QueryInterface(NS_GET_IID(nsISupportsWeakReference), &result));
    EXPECT_EQ(nullptr, result);

    for (const nsIID& iid : row.interfaces) {
      nsCOMPtr<nsISupports> answered;
      EXPECT_EQ(NS_OK, byClass->QueryInterface(iid, getter_AddRefs(answered)));
    }

    nsCOMPtr<nsIClassInfo> info = do_QueryInterface(byContract);
    nsCOMPtr<nsIClassInfo> again = do_QueryInterface(byClass);
    ASSERT_TRUE(info);
    EXPECT_EQ(info, again) << "one class-information object per class";
    uint32_t flags = 0;
    ASSERT_EQ(NS_OK, info->GetFlags(&flags));
    // The flags are the same for each class, the root service included. What sets the root service
    // apart is the mark in the module's class list, which the next test reads.
    EXPECT_EQ(0x22u, flags);
    nsCID* cid = nullptr;
    ASSERT_EQ(NS_OK, info->GetClassID(&cid));
    EXPECT_TRUE(cid->Equals(row.cid));
    // The class ID is a copy that the caller owns.
    NS_Free(cid);
    uint32_t count = 0;
    nsIID** iids = nullptr;
    ASSERT_EQ(NS_OK, info->GetInterfaces(&count, &iids));
    // Fatal on a mismatch, because the loop below indexes the row's list with the count the module
    // gave.
    ASSERT_EQ(row.interfaces.size(), count);
    for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(iids[i]->Equals(row.interfaces[i])) << i;
    NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, iids);
    nsCOMPtr<nsISupports> helper;
    EXPECT_EQ(NS_OK, info->GetScriptableHelper(getter_AddRefs(helper)));
    EXPECT_FALSE(helper);
  }
}

TEST_P(DeviceSettingsModuleTest, OnlyTheRootServiceCarriesTheServiceMark) {
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so this reaches
  // the copy the component manager loaded and not a second one. It still adds a reference, which
  // dlclose gives back.
  void* library = dlopen(DEVICESETTINGS_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, library);
  // NSModule is itself a pointer variable and dlsym returns its address, hence the second level of
  // indirection.
  auto* descriptor = static_cast<const mozilla::Module* const*>(dlsym(library, "NSModule"));
  ASSERT_NE(nullptr, descriptor);
  size_t classes = 0;
  // The list ends at the entry whose class ID is null.
  for (const auto* entry = (*descriptor)->mCIDs; entry->cid; ++entry, ++classes)
    EXPECT_EQ(entry->cid->Equals(NS_UISERVICE_CID), entry->service);
  EXPECT_EQ(std::size(kClasses), classes);
  dlclose(library);
}

TEST_P(DeviceSettingsModuleTest, RemoteNamesAreTheFifteenCategoryEntries) {
  // Contracts are written out because they cannot be derived from the interface names: three of
  // them leave the "@vemto/ui/" pattern, and uiIVorndell and uiIAppli lead to the same one.
  const std::pair<const char*, const char*> entries[] = {
      {"uiIService", "@vemto/ui/service;1"},
      {"uiIAudio", "@vemto/ui/audio;1"},
      {"uiIAuthentication", "@vemto/ui/authentication;1"},
      {"uiIDisplay", "@vemto/ui/display;1"},
      {"uiIDns", "@vemto/ui/dns;1"},
      {"uiILan", "@vemto/ui/lan;1"},
      {"uiINtp", "@vemto/ntp;1"},
      {"uiIVorndell", "@vemto/ui/vorndell;1"},
      {"uiIAppli", "@vemto/ui/vorndell;1"},
      {"uiIProxy", "@vemto/ui/proxy;1"},
      {"uiISystem", "@vemto/ui/system;1"},
      {"uiIWlan", "@vemto/ui/wlan;1"},
      {"uiIWwan", "@vemto/ui/wwan;1"},
      {"uiIDigitalTvReceiver", "@vemto/uidigitaltvreceiver;1"},
      {"uiIAVCaptureAdapter", "@vemto/uiavcaptureadapter;1"},
  };
  for (const auto& [entry, contract] : entries) {
    EXPECT_EQ(contract, vemto::test::CategoryEntry(NS_HTTPDWEBSERVICES_CATEGORY, entry)) << entry;
    // The dispatcher obtains the contract as a service, and it answers the
    // interface by that name.
    nsCOMPtr<nsISupports> service = do_GetService(contract);
    EXPECT_TRUE(service) << contract;
  }
}

TEST_P(DeviceSettingsModuleTest, ConcurrentFirstRequestsForTheRootServiceShareOneObject) {
  constexpr int kThreads = 8;
  // Sized before the threads start and not resized later; each thread writes only its own slot, so
  // no lock is needed.
  std::vector<nsISupports*> seen(kThreads, nullptr);
  // Holds each thread until all eight have arrived, so that their first requests overlap as
  // closely as possible.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      nsCOMPtr<uiIService> service = do_GetService(NS_UISERVICE_CONTRACTID);
      seen[i] = service;  // the module keeps it alive
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(seen[0]);
  for (nsISupports* one : seen) EXPECT_EQ(seen[0], one);
  // Asking for a new instance gives the shared object as well.
  nsCOMPtr<uiIService> created = do_CreateInstance(NS_UISERVICE_CONTRACTID);
  EXPECT_EQ(seen[0], created.get());
}

TEST_P(DeviceSettingsModuleTest, AreasMadeByContractReachThePlatform) {
  // The clock stand-in answers its default zone; no DVB receiver exists.
  nsCOMPtr<uiISystem> system = do_CreateInstance(NS_UISYSTEM_CONTRACTID);
  ASSERT_TRUE(system);
  nsAutoCString zone, date;
  EXPECT_EQ(NS_OK, system->GetDate(zone, date));
  EXPECT_EQ("UTC", std::string(zone.get()));
  nsCOMPtr<uiIDigitalTvReceiver> receiver = do_CreateInstance(NS_UIDIGITALTVRECEIVER_CONTRACTID);
  ASSERT_TRUE(receiver);
  EXPECT_EQ(NS_ERROR_DEVICE_ABSENT, receiver->ReceiverOperation3(1, 2, 3, 4, 5));
  if (mCapture) {
    EXPECT_EQ(1u, mCapture->Count("ui", "zoneinfo = UTC"));
    // Drops the zone line, which TearDown would otherwise refuse.
    mCapture->Clear();
  }
}

TEST_P(DeviceSettingsModuleTest, LoadAndUnloadStepsRefuseToRunTwice) {
  // The whole list is compared: one refusal from loading, then one from unloading, and nothing
  // else.
  std::vector<std::string> reports = vemto::test::RunModuleStepsTwice(DEVICESETTINGS_MODULE);
  EXPECT_EQ((std::vector<std::string>{"Recursive layout module initialization",
                                      "Shutdown when not initialized"}),
            reports);
}

INSTANTIATE_TEST_SUITE_P(Logging, DeviceSettingsModuleTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "WithLogService" : "WithoutLogService");
                         });

}  // namespace
