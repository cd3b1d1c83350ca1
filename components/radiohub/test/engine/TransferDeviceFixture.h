// A web-server-process hub connected to one e-paper device (PSN 07B45BA0,
// id 3, paired, software revision 2.1) whose files are as the registry
// leaves them in the temporary device root: profile directory with
// "appli.cfg" and ".config", both transfer directories, a picture in its
// screenshot directory and a firmware image. The serial line is the
// deriving test's; the picture statuses sent to the player are recorded.
#ifndef RADIOHUB_TEST_ENGINE_TRANSFERDEVICEFIXTURE_H
#define RADIOHUB_TEST_ENGINE_TRANSFERDEVICEFIXTURE_H

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"

namespace vemto::radiohub::test {

inline constexpr char kTransferPsn[] = "07B45BA0";
inline constexpr char kTransferPicture[] = "screen.ppk";
// A picture-frame preference the device's ".config" does not hold yet: its
// configuration is pending while it is set.
inline constexpr char kPendingPref[] =
    "vemto.radio-hub.device.tavrin.*.pictureframe.wakeup.heartbeat.period";

// The picture statuses sent, from any thread (its interface table is in
// FileTransferStateTest.cpp).
class StatusRecorder final : public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t* aData) override {
    std::lock_guard<std::mutex> lock(mLock);
    mTexts.emplace_back(NS_ConvertUTF16toUTF8(aData).get());
    return NS_OK;
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mLock);
    return mTexts;
  }

 private:
  ~StatusRecorder() = default;
  std::mutex mLock;
  std::vector<std::string> mTexts;
};

inline void WriteFile(const std::filesystem::path& aPath, const std::string& aContent) {
  std::ofstream(aPath, std::ios::binary) << aContent;
}

class TransferDeviceFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The transfer's own actions run for real, not a recording body.
    vemto::radiohub::testing::SetScriptedStateBody(nullptr);
    BeforeHub();
    nsRadioHub* hub = MakeHub(2);
    HubAccess::EngineTimer(hub) = do_CreateInstance(NS_TIMER_CONTRACTID);
    HubAccess::PictureFileName(hub) = kTransferPicture;
    HubAccess::SetMldpMode(hub, true);

    mDevice = new Tavrin();
    mDevice->mPsn = kTransferPsn;
    mDevice->mId = "3";
    mDevice->mRxPower = "-60";
    mDevice->mSoftwareRevision = "2.1";
    mDevice->mPairingState = Tavrin::PAIRING_PAIRED;
    mDevice->mAuthenticationMethodConfig = "pincode";
    mDevice->mAuthenticationMethodAdvertise = "pincode";
    mDevice->mPinCode = 4821;
    mDevice->mRunningQualityArray.resize(1);
    HubAccess::ConnectedTavrin(hub) = mDevice;
    // Paired, in the slot of its id: a transfer books on a paired device.
    HubAccess::Tavrins(hub)[2] = mDevice;

    const nsDependentCString psn(kTransferPsn);
    ASSERT_EQ(NS_OK, hub->CreateDeviceDir(nsRadioHub::TAVRIN, psn));
    WriteFile(Profile() / "appli.cfg", "{\"configuration\":1}");
    WriteFile(Profile() / ".config", R"({"vemto.radio-hub.device.id":3})");
    ASSERT_EQ(NS_OK, hub->CreatePairingVolatileFileTransferFS(psn));
    ASSERT_EQ(NS_OK, hub->CreateNormalVolatileFileTransferFS(psn));
    ASSERT_EQ(NS_OK, hub->UpdateVolatileStatus(psn, Tavrin::PAIRING_PAIRED));
    ASSERT_EQ(NS_OK, hub->CreateVolatileScreenshotFS("3"_ns));
    WriteFile(Screenshots() / kTransferPicture, "the picture");
    std::filesystem::create_directories(DeviceRoot() + "/usr/lib/firmware");
    WriteFile(DeviceRoot() + "/usr/lib/firmware/pf.rpk", "the firmware");

    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(prefs);
    prefs->GetBranch(nullptr, getter_AddRefs(mPrefs));
    mStatus = new StatusRecorder();
    mObservers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID);
    ASSERT_TRUE(mObservers);
    ASSERT_EQ(NS_OK, mObservers->AddObserver(mStatus, "radioHub.tavrinStatusById", false));
  }
  void TearDown() override {
    if (mObservers) mObservers->RemoveObserver(mStatus, "radioHub.tavrinStatusById");
    if (mPrefs) mPrefs->DeleteBranch("vemto.radio-hub.device.tavrin.");
    EngineFixture::TearDown();
  }

  // What the hub's start-up must find in place (a serial adapter).
  virtual void BeforeHub() {}

  std::filesystem::path Profile() const {
    return DeviceRoot() + "/usr/tarsilo/profile/ux2100/tavrin/" + kTransferPsn;
  }
  std::filesystem::path Transfer(const char* aDirectory) const {
    return DeviceRoot() + "/tmp/tavrin/file_transfer/" + kTransferPsn + "/" + aDirectory;
  }
  std::filesystem::path Screenshots() const {
    return std::string(HubAccess::TmpDirPath(mHub).get()) + "/screenshot/3";
  }

  bool TimerArmed() {
    nsCOMPtr<nsITimerCallback> callback;
    uint32_t delay = 0;
    HubAccess::EngineTimer(mHub)->GetCallback(getter_AddRefs(callback));
    HubAccess::EngineTimer(mHub)->GetDelay(&delay);
    return callback == static_cast<nsITimerCallback*>(mHub.get()) && delay == 2000;
  }

  bool ConfigurationPending() {
    bool pending = false;
    EXPECT_EQ(NS_OK, mHub->GetIsConfigurationPending(mDevice, &pending));
    return pending;
  }

  RefPtr<Tavrin> mDevice;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  RefPtr<StatusRecorder> mStatus;
  nsCOMPtr<nsIObserverService> mObservers;
};

}  // namespace vemto::radiohub::test

#endif
