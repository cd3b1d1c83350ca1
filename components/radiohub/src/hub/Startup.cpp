// The hub's start-up by process role: in the web-server process the device
// registry, keyboards, volatile trees and timers, then the Bluetooth
// module's serial link and bring-up; in the player process placeholder
// records for what the web-server process reports.
#include "hub/BringUpTesting.h"
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceUtils.h"
#include "nsIArray.h"
#include "nsIDeviceInformation.h"
#include "nsIObserverService.h"
#include "nsIPrefService.h"
#include "nsISystemManager.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "registry/FolderRemoval.h"
#include "registry/TableJournal.h"

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;
constexpr nsCID kDeviceInformationCID = NS_DEVICEINFORMATION_CID;
constexpr char kSerialAdapterName[] = "board-to-board_1";
constexpr char kObserverEnablePref[] = "vemto.radio-hub.wpan_1.observer.enable";
constexpr char kPictureFileNamePref[] =
    "vemto.radio-hub.device.tavrin.*.pictureframe.picture.filename";
// Counts all tries, the first included.
constexpr uint32_t kBringUpAttempts = 3;

// When set, these run in place of InitBLE and FlushInputStream in BringUpModule; when empty, the
// hub's own members run.
vemto::radiohub::testing::BringUpStep gInitBLEStep;
vemto::radiohub::testing::BringUpStep gFlushInputStep;

}  // namespace

// Has to be called before Init reaches BringUpModule to have an effect. The steps are global, so
// they apply to each hub started afterwards until they are set again.
void vemto::radiohub::testing::SetBringUp(BringUpStep aInitBLE, BringUpStep aFlushInput) {
  gInitBLEStep = std::move(aInitBLE);
  gFlushInputStep = std::move(aFlushInput);
}

// Fails in two ways. An error code means the hub did not start. NS_OK with mInternalError set
// means the hub exists but is not fully up, which GetInternalError then tells: 2 for the
// preferences or GenericInit, 1 for the serial adapter or the module.
nsresult nsRadioHub::Init() {
  const bool mainThread = NS_IsMainThread();
  LOG4_DEBUG(mLogger, "Begin %s is main thread %d", "Init", mainThread ? 1 : 0);
  // Start-up runs under the factory's lock and makes the timers of the
  // thread it runs on; the host makes the hub on the main thread at
  // "profile-after-change". A request that comes first from another thread
  // (a remote call on a worker) is refused and the factory tries again at
  // the next request, so no worker owns the timers or waits for the module.
  if (!mainThread) {
    LOG4_ERROR(mLogger, "Radio hub start-up must run on the main thread: refused, retried later");
    return NS_ERROR_FAILURE;
  }

  nsresult rv = NS_OK;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (observers) {
    LOG4_DEBUG(mLogger, "AddObservers");
    nsIObserver* self = static_cast<nsIObserver*>(this);
    for (const char* topic : {"xpcom-shutdown", "quit-application", "radioHub.tavrinStatusById",
                              "radioHub.sensorEvent"}) {
      // The last argument asks for a weak reference, so the observer service does not keep the hub
      // alive.
      rv = observers->AddObserver(self, topic, true);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    LOG4_DEBUG(mLogger, "AddObservers setButtonConfiguration ");
    rv = observers->AddObserver(self, "radioHub.setButtonConfiguration", true);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  nsCOMPtr<nsIPrefService> prefs = do_GetService(kPrefServiceCID, &rv);
  if (NS_SUCCEEDED(rv) && prefs) rv = prefs->GetBranch(nullptr, getter_AddRefs(mPrefBranch));
  if (NS_FAILED(rv) || !mPrefBranch) {
    LOG4_ERROR(mLogger, "Error getting pref service");
    mInternalError = 2;
    return NS_OK;
  }
  bool observerEnabled = false;
  // A preference that is missing or cannot be read counts as switched off.
  mObserverEnabled =
      NS_SUCCEEDED(mPrefBranch->GetBoolPref(kObserverEnablePref, &observerEnabled)) &&
      observerEnabled;

  // Found before the two roles part, because the player process needs it too: GetFileInfo builds
  // the path of the local picture from it.
  nsCOMPtr<nsIFile> tmpDir;
  rv = NS_GetSpecialDirectory(NS_OS_TEMP_DIR, getter_AddRefs(tmpDir));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = tmpDir->GetNativePath(mTmpDirPath);
  NS_ENSURE_SUCCESS(rv, rv);

  if (!IsWebServerProcess()) {
    LOG4_DEBUG(mLogger, "Not Webserver Process Type, device used tarsilo side for events.");
    return InitTarsiloProcess();
  }

  // Comes before the serial link, so the device tables and keyboards are already in place when the
  // module starts, and stay loaded if it does not come up.
  rv = GenericInit();
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "Error in Generic Init");
    mInternalError = 2;
    return NS_OK;
  }
  if (!OpenSerialAdapter()) {
    LOG4_ERROR(mLogger, "Error getting serial adapter board-to-board_1");
    mInternalError = 1;
    return NS_OK;
  }
  if (!BringUpModule()) {
    mInternalError = 1;
    return NS_OK;
  }
  // Reached only when the adapter is open, InitBLE has succeeded and the input is flushed. Each
  // earlier failure returns without starting the state machine.
  DispatchAsyncEvent(START_SM, nullptr);
  LOG4_DEBUG(mLogger, "End %s", "Init");
  return NS_OK;
}

// Asks the system manager for serial adapters of the given name and keeps the first one. No
// manager, a failed query and an empty list all return false, and mSerialAdapter is then left as
// it was.
bool nsRadioHub::OpenSerialAdapter() {
  nsCOMPtr<nsISystemManager> system = do_GetService(NS_SYSTEMMANAGER_CONTRACTID);
  nsCOMPtr<nsIArray> adapters;
  if (!system ||
      NS_FAILED(system->GetAdaptersByIIdAndNames(NS_GET_IID(nsISystemAdapterSerial), ""_ns,
                                                 nsLiteralCString(kSerialAdapterName), ""_ns,
                                                 getter_AddRefs(adapters))) ||
      !adapters)
    return false;
  uint32_t length = 0;
  if (NS_FAILED(adapters->GetLength(&length)) || length == 0) return false;
  nsCOMPtr<nsISystemAdapterSerial> serial;
  if (NS_FAILED(
          adapters->QueryElementAt(0, NS_GET_IID(nsISystemAdapterSerial), getter_AddRefs(serial))))
    return false;
  mSerialAdapter = serial;
  return mSerialAdapter != nullptr;
}

// Retries InitBLE at once, without a pause, but gives the flush a single try. If the first two
// tries fail and the third succeeds, the loop ends with up true and the flush follows; a third
// failure returns false without flushing.
bool nsRadioHub::BringUpModule() {
  bool up = false;
  for (uint32_t attempt = 0; attempt < kBringUpAttempts && !up; ++attempt) {
    // Compared with NS_OK itself, so another success code also counts as a failed try.
    up = (gInitBLEStep ? gInitBLEStep(this) : InitBLE()) == NS_OK;
    if (!up) LOG4_ERROR(mLogger, "Error processing InitBLE, retrying.");
  }
  if (!up) {
    LOG4_ERROR(mLogger, "Failed too many times to InitBLE");
    return false;
  }
  LOG4_DEBUG(mLogger, "InitBLE success");
  if (NS_FAILED(gFlushInputStep ? gFlushInputStep(this) : FlushInputStream())) {
    LOG4_ERROR(mLogger, "Error processing FlushInputStream");
    return false;
  }
  return true;
}

// The order matters: interrupted changes on disk are settled, then the tables are loaded and
// sorted, then keyboards are bound by position, and only then are the volatile trees built from
// the records. Most failures stop the start-up here, and Init turns them into internal error 2.
nsresult nsRadioHub::GenericInit() {
  HUB_TRACE_BEGIN();
  char* fileName = nullptr;
  // The preference call allocates the string and Adopt takes it over, so it is not freed here. If
  // the call fails the name keeps its former value, and a name without "ppk" only causes a
  // warning.
  if (NS_SUCCEEDED(mPrefBranch->GetCharPref(kPictureFileNamePref, &fileName)) && fileName)
    mPictureFileName.Adopt(fileName);
  if (mPictureFileName.Find("ppk") == kNotFound)
    LOG4_WARN(mLogger, "Pictureframe picture has bad name : %s", mPictureFileName.get());
  else
    LOG4_DEBUG(mLogger, "Pictureframe picture filename from pref is %s", mPictureFileName.get());

  // A removal a kill cut short is put right first: the table changes and
  // the loads below see its folders back where they were, or gone.
  nsresult rv = vemto::radiohub::FinishFolderRemoval();
  if (NS_FAILED(rv)) LOG4_ERROR(mLogger, "Could not put right a removal of device folders");
  // Pushbuttons and sensors share one role but have a journal each, so both are recovered. Unlike
  // the folder removal above, a failure here stops the start-up before a half-changed table is
  // loaded.
  for (auto [role, journal] : {std::pair{TAVRIN, vemto::radiohub::kTavrinJournal},
                               std::pair{BROADCASTER, vemto::radiohub::kPushbuttonJournal},
                               std::pair{BROADCASTER, vemto::radiohub::kSensorJournal}}) {
    rv = RecoverTableChange(role, journal);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = RetrieveFromTavrinFileSystem();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = RetrieveFromBroadcastFileSystem();
  NS_ENSURE_SUCCESS(rv, rv);
  // Must precede the keyboard assignment, which goes by index. Sorting afterwards would leave
  // devices holding keyboards that no longer match their slots.
  rv = OrderTavrinArrayById();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = CreateVirtualHID();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AssignTavrinsHID();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AssignPushbuttonHID();
  NS_ENSURE_SUCCESS(rv, rv);
  for (const RefPtr<Tavrin>& device : mTavrins) {
    LOG4_DEBUG(mLogger, "Creating volatile fs for psn %s", device->mPsn.get());
    rv = BuildVolatileTrees(device);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The timers are only created here, not armed. Being made on the main thread, they also fire
  // there.
  for (nsCOMPtr<nsITimer>* timer : {&mTimer, &mMaintenanceTimer, &mScanStateTimer}) {
    *timer = do_CreateInstance(NS_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIDeviceInformation> deviceInformation = do_GetService(kDeviceInformationCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = deviceInformation->GetSerialNumber(mOwnPsn);
  NS_ENSURE_SUCCESS(rv, rv);
  // The device information gives the number in decimal. It is converted in place to the
  // hexadecimal form in which the device records keep theirs.
  rv = ConvertDecVemtoPsnToHex(mOwnPsn);
  NS_ENSURE_SUCCESS(rv, rv);
  DumpDebugInfo();
  HUB_TRACE_END();
  return NS_OK;
}

// The screenshot tree goes by the slot's id, which a free slot has too, while the transfer trees
// and the status go by the psn of the paired device.
nsresult nsRadioHub::BuildVolatileTrees(const RefPtr<Tavrin>& aDevice) {
  nsresult rv = CreateVolatileScreenshotFS(aDevice->mId);
  NS_ENSURE_SUCCESS(rv, rv);
  // A free slot has its screenshot tree only.
  if (aDevice->mPsn.IsEmpty()) return NS_OK;
  rv = CreateNormalVolatileFileTransferFS(aDevice->mPsn);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = CreatePairingVolatileFileTransferFS(aDevice->mPsn);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = UpdateVolatileStatus(aDevice->mPsn, aDevice->mPairingState);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Opens no serial link and makes no timers. Without mMaintenanceTimer, SwitchMaintenanceMode in
// this process just sets the flag, with no time-out to end it.
nsresult nsRadioHub::InitTarsiloProcess() {
  HUB_TRACE_BEGIN();
  PlaceBlankTavrins();
  PlaceEmptyBroadcasters("broadcaster device");
  HUB_TRACE_END();
  return NS_OK;
}
