// The hub's attributes, maintenance mode with its time-out, and the removal
// of every device.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsThreadUtils.h"
#include "registry/DevicePaths.h"
#include "registry/FolderRemoval.h"
#include "registry/RegistryFiles.h"

namespace {

// Maintenance mode falls back by itself this long after the last switch on.
constexpr uint32_t kMaintenanceTimeoutMs = 300000;

}  // namespace

using vemto::radiohub::kBroadcasterRoot;
using vemto::radiohub::kTavrinRoot;

NS_IMETHODIMP nsRadioHub::GetInternalError(uint32_t* aInternalError) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  NS_ENSURE_ARG_POINTER(aInternalError);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  *aInternalError = mInternalError;
  HUB_TRACE_END();
  return NS_OK;
}

NS_IMETHODIMP nsRadioHub::GetMaintenanceMode(bool* aMaintenanceMode) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aMaintenanceMode);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  *aMaintenanceMode = mMaintenanceMode;
  HUB_TRACE_END();
  return NS_OK;
}

NS_IMETHODIMP nsRadioHub::GetMaxPairedDevices(uint32_t* aMaxPairedDevices) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aMaxPairedDevices);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  *aMaxPairedDevices = kMaxPairedDevices;
  HUB_TRACE_END();
  return NS_OK;
}

NS_IMETHODIMP nsRadioHub::SetMaintenanceMode(bool aOn) {
  HUB_TRACE_BEGIN();
  nsresult rv = SwitchMaintenanceMode(aOn);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::SwitchMaintenanceMode(bool aOn) {
  mMaintenanceMode = aOn;
  if (!mMaintenanceTimer) return NS_OK;
  if (NS_IsMainThread()) return SwitchMaintenanceTimer(aOn);
  // Remote callers come on workers: the keep-alive is armed on the main
  // thread, where it runs out and where every other timer of the hub lives.
  RefPtr<nsRadioHub> self = this;
  return NS_DispatchToMainThread(NS_NewRunnableFunction(
      "nsRadioHub::SwitchMaintenanceTimer", [self, aOn] { self->SwitchMaintenanceTimer(aOn); }));
}

nsresult nsRadioHub::SwitchMaintenanceTimer(bool aOn) {
  nsresult rv = NS_OK;
  if (aOn) {
    LOG4_DEBUG(mLogger, "(Re)Initializing keep alive timer : mode is maintenance");
    rv = mMaintenanceTimer->Cancel();
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mMaintenanceTimer->InitWithFuncCallback(MaintenanceModeTimeout, this,
                                                 kMaintenanceTimeoutMs, nsITimer::TYPE_ONE_SHOT);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    LOG4_DEBUG(mLogger, "Canceling keep alive timer : mode is normal");
    mMaintenanceTimer->Cancel();
    DumpDebugInfo();
  }
  return NS_OK;
}

void nsRadioHub::MaintenanceModeTimeout(nsITimer*, void* aClosure) {
  if (!aClosure) return;
  nsRadioHub* hub = static_cast<nsRadioHub*>(aClosure);
  nsILog4Logger* mLogger = hub->mLogger;  // the trace macros' logger
  HUB_TRACE_BEGIN();
  hub->mMaintenanceMode = false;
  HUB_TRACE_END();
}

NS_IMETHODIMP nsRadioHub::DeleteAllDevices() {
  HUB_TRACE_BEGIN();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  if (!mMaintenanceMode) {
    LOG4_ERROR(mLogger, "Need to be in maintenance mode");
    return NS_ERROR_FAILURE;
  }
  // Both roots go together or neither does: a failure leaves every device
  // paired.
  nsresult rv = vemto::radiohub::RemoveFoldersTogether(
      {nsLiteralCString(kTavrinRoot), nsLiteralCString(kBroadcasterRoot)});
  NS_ENSURE_SUCCESS(rv, rv);
  // In the web-server process the lists describe those directories: keeping
  // them would make later calls rebuild half a device. The player's lists
  // are placeholders and stay.
  if (IsWebServerProcess()) {
    rv = ForgetAllDevices();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::ForgetAllDevices() {
  for (RefPtr<Tavrin>& slot : mTavrins) {
    if (!slot) continue;
    nsAutoCString psn(slot->mPsn);
    // Volatile, and remade for a device paired again: only logged when it
    // cannot go, as the devices are gone.
    if (NS_SUCCEEDED(vemto::radiohub::CanonicalPsn(psn)) &&
        NS_FAILED(vemto::radiohub::RemoveTransferEntry({}, psn.get(), true)))
      LOG4_ERROR(mLogger, "Could not remove the transfer tree of %s", psn.get());
    slot = nullptr;
  }
  auto makeAvailable = [this](std::vector<RefPtr<GAPBroadcaster>>& aEnabled,
                              std::vector<RefPtr<GAPBroadcaster>>& aAvailable) {
    for (RefPtr<GAPBroadcaster>& device : aEnabled) {
      if (!device) continue;
      device->ClearVirtualHID();
      if (!device->mMacAddress.IsEmpty()) AddAvailableDevice(aAvailable, device);
    }
    aEnabled.assign(aEnabled.size(), nullptr);
  };
  makeAvailable(mEnabledPushbuttons, mAvailablePushbuttons);
  makeAvailable(mEnabledSensors, mAvailableSensors);
  return NS_OK;
}
