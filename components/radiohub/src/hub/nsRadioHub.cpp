#include "hub/nsRadioHub.h"

#include "hub/HubLog.h"
#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceUtils.h"
#include "nsIArray.h"
#include "nsIObserverService.h"
#include "nsIPrefService.h"
#include "nsISystemAdapterSerial.h"
#include "nsISystemManager.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ClassInfo.h"
#include "vemto/HostEnvironment.h"

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;
constexpr char kSerialAdapterName[] = "board-to-board_1";
// The topics the hub observes on the inter-process service.
constexpr const char* kObservedTopics[] = {"xpcom-shutdown", "quit-application",
                                           "radioHub.tavrinStatusById", "radioHub.sensorEvent",
                                           "radioHub.setButtonConfiguration"};

}  // namespace

NS_IMPL_CLASSINFO(nsRadioHub, "RadioHub",
                  nsIClassInfo::THREADSAFE | nsIClassInfo::DOM_OBJECT |
                      nsIClassInfo::SINGLETON_CLASSINFO,
                  NS_RADIOHUB_CID, nsIRadioHub, nsIObserver, nsISystemAdapterSerialListener,
                  nsITimerCallback)

NS_IMPL_ADDREF(nsRadioHub)
NS_IMPL_RELEASE(nsRadioHub)

NS_INTERFACE_MAP_BEGIN(nsRadioHub)
NS_INTERFACE_MAP_ENTRY(nsIRadioHub)
NS_INTERFACE_MAP_ENTRY(nsIObserver)
NS_INTERFACE_MAP_ENTRY(nsISystemAdapterSerialListener)
NS_INTERFACE_MAP_ENTRY(nsITimerCallback)
NS_INTERFACE_MAP_ENTRY_CLASSINFO(nsRadioHub)
NS_INTERFACE_MAP_ENTRY(nsISupportsWeakReference)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsISupportsWeakReference)
NS_INTERFACE_MAP_END

nsRadioHub::nsRadioHub()
    : StateMachine(kHubStateCount, this, ST_START_SCAN),
      mStateMap{{{&mStartScanAction},
                 {&mStopScanAction},
                 {&mAuthenticationAction},
                 {&mConnectAction},
                 {&mConnectedAction},
                 {&mGetMonitorAction},
                 {&mFileTransferAction},
                 {&mHIDEventAction},
                 {&mRFIDEventAction},
                 {&mConfigurationEventAction},
                 {&mStopConnectingAction},
                 {&mDisconnectAction}}},
      mLogger(vemto::logservice::GetLogger("radioHub")),
      mMonitor("radioHub"),
      mFileTransferMonitor("fileTransfer") {}

nsRadioHub::~nsRadioHub() {
  // Again: a timer armed after "xpcom-shutdown" must not fire on a freed hub.
  ReleaseRunningParts(true);
  mPrefBranch = nullptr;
  mTavrinKeyboards.clear();
  mWedgeKeyboards.clear();
  mPushbuttonKeyboards.clear();
  mUnpairedTavrins.clear();
  mScanCandidates.clear();
  mEnabledSensors.clear();
  mEnabledPushbuttons.clear();
  mAvailableSensors.clear();
  mAvailablePushbuttons.clear();
  mSerialHandle = SerialHandle();
  mLogger = nullptr;
}

void nsRadioHub::ReleaseRunningParts(bool aDestroying) {
  // The observers joined the inter-process service (weakly); a hub that
  // never registered them meets failures here, which change nothing.
  if (nsCOMPtr<nsIObserverService> observers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID)) {
    for (const char* topic : kObservedTopics)
      observers->RemoveObserver(static_cast<nsIObserver*>(this), topic);
  }
  // A timer's callback reaches the hub through a plain pointer.
  for (nsITimer* timer : {mTimer.get(), mMaintenanceTimer.get(), mScanStateTimer.get()}) {
    if (timer) timer->Cancel();
  }
  // Timers first, so that none posts an event to an engine going down. The
  // engine stops once; a hub being destroyed is handed to nobody.
  if (aDestroying)
    StopEngine(false);
  else
    ShutdownEngine();
}

RefPtr<Tavrin> nsRadioHub::BlankTavrin(uint32_t aPosition) {
  RefPtr<Tavrin> blank = new Tavrin();
  blank->id.AppendInt(aPosition);
  return blank;
}

const StateMapRow* nsRadioHub::QueryStateMap() { return mStateMap.data(); }

const StateMapRowEx* nsRadioHub::QueryStateMapEx() { return nullptr; }

bool nsRadioHub::IsWebServerProcess() { return XRE_GetProcessType() == GeckoProcessType_WebServer; }

nsresult nsRadioHub::RefuseOutsideWebServer() {
  LOG4_ERROR(mLogger, "Tarsilo Process type");
  return NS_ERROR_FAILURE;
}

nsresult nsRadioHub::RefuseInWebServer() {
  LOG4_ERROR(mLogger, "Webserver Process type");
  return NS_ERROR_FAILURE;
}

// The least start-up: what the registry's operations rely on. Failures are
// kept in the internal error; the service itself always comes up.
nsresult nsRadioHub::Init() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(kPrefServiceCID, &rv);
  if (NS_SUCCEEDED(rv) && prefs) rv = prefs->GetBranch(nullptr, getter_AddRefs(mPrefBranch));
  if (NS_FAILED(rv) || !mPrefBranch) {
    LOG4_ERROR(mLogger, "Error getting pref service");
    mInternalError = 2;
    return NS_OK;
  }
  nsCOMPtr<nsIFile> tmpDir;
  if (NS_SUCCEEDED(NS_GetSpecialDirectory(NS_OS_TEMP_DIR, getter_AddRefs(tmpDir))))
    tmpDir->GetNativePath(mTmpDirPath);

  if (!IsWebServerProcess()) {
    // The player keeps one placeholder per position, for the statuses the
    // web-server process reports.
    for (uint32_t position = 1; position <= kMaxPairedDevices; ++position)
      mTavrins.push_back(BlankTavrin(position));
    return NS_OK;
  }

  mTavrins.resize(kMaxPairedDevices);
  mMaintenanceTimer = do_CreateInstance(NS_TIMER_CONTRACTID);

  nsCOMPtr<nsISystemManager> system = do_GetService(NS_SYSTEMMANAGER_CONTRACTID);
  nsCOMPtr<nsIArray> adapters;
  nsCOMPtr<nsISystemAdapterSerial> serial;
  if (system &&
      NS_SUCCEEDED(system->GetAdaptersByIIdAndNames(NS_GET_IID(nsISystemAdapterSerial), ""_ns,
                                                    nsLiteralCString(kSerialAdapterName), ""_ns,
                                                    getter_AddRefs(adapters))) &&
      adapters &&
      NS_FAILED(
          adapters->QueryElementAt(0, NS_GET_IID(nsISystemAdapterSerial), getter_AddRefs(serial))))
    serial = nullptr;
  if (!serial) {
    LOG4_ERROR(mLogger, "Error getting serial adapter board-to-board_1");
    mInternalError = 1;
  }
  mSerialAdapter = serial;
  return NS_OK;
}
