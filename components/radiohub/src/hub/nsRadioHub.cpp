#include "hub/nsRadioHub.h"

#include "hub/HubLog.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ClassInfo.h"
#include "vemto/HostEnvironment.h"

namespace {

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
  blank->mId.AppendInt(aPosition);
  return blank;
}

void nsRadioHub::PlaceBlankTavrins() {
  mTavrins.clear();
  for (uint32_t position = 1; position <= kMaxPairedDevices; ++position) {
    LOG4_DEBUG(mLogger, "Adding empty tavrin info at pos %u", position);
    mTavrins.push_back(BlankTavrin(position));
  }
}

void nsRadioHub::PlaceEmptyBroadcasters(const char* aWhat) {
  mEnabledSensors.clear();
  mEnabledPushbuttons.clear();
  for (uint32_t position = 1; position <= kMaxPairedDevices; ++position) {
    LOG4_DEBUG(mLogger, "Adding empty %s at pos %u", aWhat, position);
    // Both lists share each empty record until a device takes its place.
    RefPtr<GAPBroadcaster> empty = new GAPBroadcaster();
    empty->mDeviceId.AppendInt(position);
    mEnabledSensors.push_back(empty);
    mEnabledPushbuttons.push_back(empty);
  }
}

const StateMapRow* nsRadioHub::QueryStateMap() { return mStateMap.data(); }

const StateMapRowEx* nsRadioHub::QueryStateMapEx() { return nullptr; }

bool nsRadioHub::IsWebServerProcess() { return XRE_GetProcessType() == GeckoProcessType_WebServer; }

nsresult nsRadioHub::RefuseOutsideWebServer() {
  LOG4_ERROR(mLogger, "Tarsilo Process type");
  return NS_ERROR_FAILURE;
}

nsresult nsRadioHub::RefuseOutsideMaintenance() {
  LOG4_ERROR(mLogger, "Need to be in maintenance mode");
  return NS_ERROR_FAILURE;
}

nsresult nsRadioHub::RefuseInWebServer() {
  LOG4_ERROR(mLogger, "Webserver Process type");
  return NS_ERROR_FAILURE;
}
