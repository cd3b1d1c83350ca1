// The paired EnOcean devices at start: both enabled lists rebuilt from the
// device directories, each at the position its ".config" names.
#include "engine/BLEUtils.h"
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "loaders/DirectoryEntries.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"

using vemto::radiohub::Entry;
using vemto::radiohub::ForEachRootDirectory;
using vemto::radiohub::kBroadcasterRoot;
using vemto::radiohub::NextEntry;

nsresult nsRadioHub::RetrieveFromBroadcastFileSystem() {
  HUB_TRACE_BEGIN();
  PlaceEmptyBroadcasters("broadcast device");
  nsresult rv = ForEachRootDirectory(
      mLogger, kBroadcasterRoot, "broadcastRootDirPath",
      "Root configuration directory doesn't exist : creating",
      [this](const Entry& aEntry) -> nsresult {
        RefPtr<GAPBroadcaster> device;
        nsresult rv = LoadBroadcasterDirectory(aEntry, &device);
        NS_ENSURE_SUCCESS(rv, rv);
        if (!device) return NS_OK;
        // A later directory with the same id takes the position; the earlier
        // one stays on disk.
        nsresult converted = NS_OK;
        nsAutoCString idText(device->mDeviceId);
        const int32_t id = ConvertZeroPaddedStringToInteger(idText, &converted, 10);
        NS_ENSURE_SUCCESS(converted, converted);
        auto& list = GetEnOceanTypeFromMacAddress(device->mMacAddress) == ENOCEAN_PUSHBUTTON
                         ? mEnabledPushbuttons
                         : mEnabledSensors;
        list[id - 1] = device;
        return NS_OK;
      });
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::LoadBroadcasterDirectory(const Entry& aEntry,
                                              RefPtr<GAPBroadcaster>* aDevice) {
  *aDevice = nullptr;
  // The name is the MAC address the hub wrote: upper case, of a kind. Any
  // other directory is not ours to load or delete.
  nsAutoCString mac(aEntry.name);
  const bool canonical =
      NS_SUCCEEDED(vemto::radiohub::CanonicalMac(mac)) && mac.Equals(aEntry.name);
  const uint32_t kind = canonical ? GetEnOceanTypeFromMacAddress(mac) : ENOCEAN_NONE;
  if (kind == ENOCEAN_NONE) {
    LOG4_DEBUG(mLogger, "Unknown broadcaster device can't retrieve");
    return NS_OK;
  }
  RefPtr<GAPBroadcaster> device;
  if (kind == ENOCEAN_PUSHBUTTON)
    device = new EnOceanPushbutton();
  else
    device = new EnOceanSensor();
  device->mMacAddress = mac;

  nsCOMPtr<nsISimpleEnumerator> entries;
  nsresult rv = aEntry.file->GetDirectoryEntries(getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  bool usable = false;
  // A ".config" that cannot be read: the device stays out of the lists for
  // this run and its directory as it is.
  const char* unreadable = nullptr;
  for (Entry listed;;) {
    rv = NextEntry(entries, &listed);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!listed.file) break;
    LOG4_DEBUG(mLogger, "Device leaf is :%s", listed.name.get());
    const bool config = listed.name.EqualsLiteral(".config");
    bool regular = false;
    if (config && (NS_FAILED(listed.file->IsFile(&regular)) || !regular)) {
      unreadable = "its .config is no regular file";
      continue;
    }
    if (listed.directory) {
      LOG4_WARN(mLogger, "Directory inside device configuration directory, shouldn't happen ");
      continue;
    }
    if (!config) continue;
    LOG4_DEBUG(mLogger, "Device has a .config file");
    if (NS_FAILED(SetDeviceInfoFromFS(device, listed.file))) {
      LOG4_ERROR(mLogger, "Error in SetDeviceInfo");
      // Read up to its id, the device is loaded with what the file gave.
      if (device->mDeviceId.IsEmpty()) unreadable = "its .config holds no JSON object with an id";
    }
    // Only a position of the lists is an id: anything else would index
    // outside them.
    nsAutoCString idText(device->mDeviceId);
    nsresult converted = NS_OK;
    const int32_t id = ConvertZeroPaddedStringToInteger(idText, &converted, 10);
    usable = NS_SUCCEEDED(converted) && !device->mDeviceId.IsEmpty() && id >= 1 &&
             id <= int32_t(kMaxPairedDevices);
    if (!usable) LOG4_ERROR(mLogger, "Device has an empty Id");
    LOG4_DEBUG(mLogger, "Retrieved Id is %s", device->mDeviceId.get());
  }
  if (unreadable) {
    LOG4_ERROR(mLogger, "Device %s not loaded, its directory kept as it is: %s", mac.get(),
               unreadable);
    return NS_OK;
  }
  if (!usable) {
    LOG4_ERROR(mLogger, "Device had no id file or a corrupted one, removing device");
    rv = RemoveDeviceDir(BROADCASTER, mac);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  LOG4_DEBUG(mLogger, "No problem retrieving the device with macAddr %s", mac.get());
  *aDevice = device;
  return NS_OK;
}
