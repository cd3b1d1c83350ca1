// Requests about paired e-paper devices named by serial number: their
// configuration preferences changed, or a return to pin-code setup at the
// next connection. Every entry is checked before any device is handled:
// a list with a malformed serial number, or one of no paired device, does
// nothing.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"

using vemto::radiohub::kTavrinRoot;

nsresult nsRadioHub::CheckPairedTavrinIds(const char** aIds, uint32_t aSize,
                                          std::vector<RefPtr<Tavrin>>* aDevices) {
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  if (!mMaintenanceMode) return RefuseOutsideMaintenance();
  if (aSize > mTavrins.size()) {
    LOG4_ERROR(mLogger, "The input array must not exceed tavrin capability %u %u", aSize,
               uint32_t(mTavrins.size()));
    return NS_ERROR_FAILURE;
  }
  std::vector<nsCString> psns;
  nsresult rv = CheckTavrinIds(aIds, aSize, false, &psns);
  if (NS_FAILED(rv)) return rv;
  aDevices->clear();
  for (const nsCString& psn : psns) {
    if (psn.IsEmpty()) continue;
    RefPtr<Tavrin> device = PairedTavrin(psn);
    if (!device) {
      LOG4_WARN(mLogger, "Psn is unknown won't set configuration");
      return NS_ERROR_INVALID_ARG;
    }
    aDevices->push_back(device);
  }
  return NS_OK;
}

NS_IMETHODIMP nsRadioHub::HasUpdatedConfigurationPreferences(const char** aIds, uint32_t aSize) {
  HUB_TRACE_BEGIN();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  std::vector<RefPtr<Tavrin>> devices;
  nsresult rv = CheckPairedTavrinIds(aIds, aSize, &devices);
  if (NS_FAILED(rv)) return rv;
  // Every device's authentication settings are refreshed (a device without
  // its ".config", or a pin-code device without a pin, fails) before the
  // first "appli.cfg" is written: a request is refused whole or done whole.
  for (const RefPtr<Tavrin>& device : devices) {
    rv = GetTavrinConfigAuthenticationInfo(device);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (const RefPtr<Tavrin>& device : devices) {
    LOG4_DEBUG(mLogger, "Psn is known going to set its configuration");
    nsCOMPtr<nsIFile> file;
    rv = vemto::radiohub::DeviceFile(nsLiteralCString(kTavrinRoot) + device->mPsn + "/appli.cfg"_ns,
                                     getter_AddRefs(file));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = SetConfigFileFromPrefs(file, device->mId);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIFile> root;
  rv = vemto::radiohub::DeviceFile(nsLiteralCString(kTavrinRoot), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = root->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (exists) {
    LOG4_DEBUG(mLogger, "Syncing root tavrin profile dir");
    rv = vemto::radiohub::SyncFile(root);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  HUB_TRACE_END();
  return NS_OK;
}

NS_IMETHODIMP nsRadioHub::ResetPairedDevicesVeve2Pincode(const char** aIds, uint32_t aSize) {
  HUB_TRACE_BEGIN();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  std::vector<RefPtr<Tavrin>> devices;
  nsresult rv = CheckPairedTavrinIds(aIds, aSize, &devices);
  if (NS_FAILED(rv)) return rv;
  for (const RefPtr<Tavrin>& device : devices) {
    LOG4_DEBUG(mLogger, "Psn is known going to set its configuration");
    device->mResetToPincodePending = true;
    LOG4_DEBUG(mLogger,
               "Set request to reset veve2 mincode setup mode, will do at next connection");
  }
  HUB_TRACE_END();
  return NS_OK;
}
