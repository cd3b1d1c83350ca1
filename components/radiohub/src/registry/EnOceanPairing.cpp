// Pairing EnOcean pushbuttons and sensors by table (one MAC address per
// position, "" for a free one) and unpairing them by address.
//
// A pairing checks the whole table before it changes anything, writes the
// device files next, and changes the lists in memory only once every write
// succeeded; a failing write takes back the writes before it. So a refused
// or failed table leaves the lists, the records and the files as they were.
// A table holds addresses of its own kind only, none paired in the other
// table: the start-up files a device by the kind its address names, and
// one directory serves one position. The change is recorded before the
// first write, so that a crash in between is finished or undone at start.
#include <algorithm>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/DevicePaths.h"
#include "registry/FolderRemoval.h"
#include "registry/RegistryFiles.h"
#include "registry/TableJournal.h"

namespace {

constexpr char16_t kIdKey[] = u"vemto.radio-hub.device.id";
constexpr char16_t kManufacturerKey[] = u"vemto.radio-hub.device.manufacturer";
constexpr char16_t kTypeKey[] = u"vemto.radio-hub.device.type";

using DeviceList = std::vector<RefPtr<GAPBroadcaster>>;

RefPtr<GAPBroadcaster> FindByMac(const DeviceList& aList, const nsACString& aMac) {
  for (const RefPtr<GAPBroadcaster>& device : aList)
    if (device && device->mMacAddress.Equals(aMac)) return device;
  return nullptr;
}

// Of the available records of an address, the one an EnOcean advertisement
// made wins over a base record an earlier unpairing left there.
RefPtr<GAPBroadcaster> FindAvailable(const DeviceList& aAvailable, const nsACString& aMac) {
  RefPtr<GAPBroadcaster> found;
  for (const RefPtr<GAPBroadcaster>& device : aAvailable) {
    if (!device || !device->mMacAddress.Equals(aMac)) continue;
    if (!found || (!found->IsEnOceanDevice() && device->IsEnOceanDevice())) found = device;
  }
  return found;
}

}  // namespace

namespace vemto::radiohub {

// What one position of a table becomes.
struct EnOceanPlacement {
  RefPtr<GAPBroadcaster> device;
  nsCString oldId;             // of a paired device that moves here
  bool moves = false;          // paired, at another position before
  bool joins = false;          // not paired before: its files are written
  bool directoryMade = false;  // by this pairing (taken back on failure)
};

}  // namespace vemto::radiohub

using vemto::radiohub::EnOceanPlacement;
using vemto::radiohub::kBroadcasterRoot;
using vemto::radiohub::TableChange;

namespace {

const char* JournalOf(uint32_t aKind) {
  return aKind == ENOCEAN_PUSHBUTTON ? vemto::radiohub::kPushbuttonJournal
                                     : vemto::radiohub::kSensorJournal;
}

std::vector<nsCString> MacsOf(const DeviceList& aList) {
  std::vector<nsCString> macs;
  for (const RefPtr<GAPBroadcaster>& device : aList)
    macs.push_back(device ? device->mMacAddress : nsCString());
  return macs;
}

}  // namespace

NS_IMETHODIMP nsRadioHub::SetPairedDevices_pushbutton(const char** aMacs, uint32_t aCount) {
  HUB_TRACE_BEGIN();
  nsresult rv = PairEnOceanTable(aMacs, aCount, ENOCEAN_PUSHBUTTON, mEnabledPushbuttons,
                                 mAvailablePushbuttons, mEnabledSensors);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

NS_IMETHODIMP nsRadioHub::SetPairedDevices_sensor(const char** aMacs, uint32_t aCount) {
  HUB_TRACE_BEGIN();
  nsresult rv = PairEnOceanTable(aMacs, aCount, ENOCEAN_SENSOR, mEnabledSensors, mAvailableSensors,
                                 mEnabledPushbuttons);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::PairEnOceanTable(const char** aMacs, uint32_t aCount, uint32_t aKind,
                                      DeviceList& aEnabled, DeviceList& aAvailable,
                                      const DeviceList& aOtherEnabled) {
  // The registry is the web-server process's: the player's hub writing it
  // would race the owner.
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = SetPairedDevices(aMacs, aCount, aKind, aEnabled, aAvailable, aOtherEnabled);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "Error processing SetPairedDevices");
    // A table that names no set of devices says so; anything else failed.
    return rv == NS_ERROR_INVALID_ARG ? rv : NS_ERROR_FAILURE;
  }
  // A pushbutton that changed position gets the keyboard of its new one.
  AssignPushbuttonHID();
  return NS_OK;
}

nsresult nsRadioHub::SetPairedDevices(const char** aMacs, uint32_t aCount, uint32_t aKind,
                                      DeviceList& aEnabled, DeviceList& aAvailable,
                                      const DeviceList& aOtherEnabled) {
  if (!mMaintenanceMode) {
    LOG4_ERROR(mLogger, "Need to be in maintenance mode");
    return NS_ERROR_FAILURE;
  }
  if (aCount != kMaxPairedDevices) {
    LOG4_ERROR(mLogger,
               "The input array must have the exact same size as the Enabled devices array "
               "aSize %u Length %u",
               aCount, kMaxPairedDevices);
    return NS_ERROR_FAILURE;
  }
  NS_ENSURE_ARG_POINTER(aMacs);

  // The whole table first: each entry empty or a MAC address, upper-cased
  // as every table and directory name holds it, and no address twice.
  std::vector<nsCString> macs;
  for (uint32_t i = 0; i < aCount; ++i) {
    if (!aMacs[i]) return NS_ERROR_INVALID_ARG;
    nsCString mac(aMacs[i]);
    LOG4_DEBUG(mLogger, "MAC adess %s", mac.get());
    if (!mac.IsEmpty()) {
      if (NS_FAILED(vemto::radiohub::CanonicalMac(mac))) {
        LOG4_ERROR(mLogger, "Position %u holds no MAC address", i + 1);
        return NS_ERROR_INVALID_ARG;
      }
      if (std::find(macs.begin(), macs.end(), mac) != macs.end()) {
        LOG4_ERROR(mLogger, "Tried to add 2 devices with the same MAC address %s: error",
                   mac.get());
        return NS_ERROR_INVALID_ARG;
      }
      if (GetEnOceanTypeFromMacAddress(mac) != aKind) {
        LOG4_ERROR(mLogger, "Position %u holds an address of another kind of device: %s", i + 1,
                   mac.get());
        return NS_ERROR_INVALID_ARG;
      }
      if (FindByMac(aOtherEnabled, mac)) {
        LOG4_ERROR(mLogger, "Position %u holds an address paired in the other table: %s", i + 1,
                   mac.get());
        return NS_ERROR_INVALID_ARG;
      }
    }
    macs.push_back(std::move(mac));
  }

  std::vector<EnOceanPlacement> table(aCount);
  for (uint32_t i = 0; i < aCount; ++i) {
    EnOceanPlacement& place = table[i];
    nsAutoCString position;
    position.AppendInt(i + 1);
    const nsCString& mac = macs[i];
    if (mac.IsEmpty()) {
      LOG4_DEBUG(mLogger, "MAC adrress is empty, add empty device");
      place.device = new GAPBroadcaster();
      place.device->mDeviceId = position;
    } else if ((place.device = FindByMac(aEnabled, mac))) {
      LOG4_DEBUG(mLogger, "Mac is known getting object pointer to it");
      place.moves = !place.device->mDeviceId.Equals(position);
      place.oldId = place.device->mDeviceId;
    } else {
      LOG4_DEBUG(mLogger, "MAC addr not enabled yet looking into unpaired list");
      place.device = FindAvailable(aAvailable, mac);
      if (!place.device) {
        LOG4_DEBUG(mLogger, "MAC addr not enabled yet and not in unpaired list, creating one");
        place.device = new GAPBroadcaster(mac);
      }
      place.joins = true;
    }
  }

  const char* journal = JournalOf(aKind);
  // What an earlier change left to finish goes first: its record would be
  // written over by this one's.
  nsresult rv = RecoverTableChange(BROADCASTER, journal);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "An earlier table change could not be finished: this one is refused");
    return rv;
  }
  // Nothing to write for the table there is already.
  TableChange change{MacsOf(aEnabled), macs, false};
  const bool same = change.before == change.after;
  if (!same) {
    rv = vemto::radiohub::WriteTableChange(journal, change);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = WritePairedTable(table);

  // A device left out of the new table is unpaired with its files: they
  // would bring it back at the next start, over the device now there. Their
  // removal and the table are one decision: the record marked finished once
  // the folders are staged, before the step that removes them.
  std::vector<RefPtr<GAPBroadcaster>> dropped;
  std::vector<nsCString> droppedMacs;
  for (const RefPtr<GAPBroadcaster>& old : aEnabled) {
    if (!old || old->mMacAddress.IsEmpty() ||
        std::find(macs.begin(), macs.end(), old->mMacAddress) != macs.end())
      continue;
    LOG4_DEBUG(mLogger, "Device %s left out of the new table: unpairing it",
               old->mMacAddress.get());
    dropped.push_back(old);
    droppedMacs.push_back(old->mMacAddress);
  }
  bool decided = false;
  if (NS_SUCCEEDED(rv)) {
    rv = RemoveDeviceDirs(
        BROADCASTER, droppedMacs,
        [&] {
          if (same) return NS_OK;
          change.finished = true;
          return vemto::radiohub::WriteTableChange(journal, change);
        },
        &decided);
    if (!decided) UndoPairedTable(table, table.size());
  }
  if (!decided) {
    // Taken back whole: the record has nothing left to undo.
    if (!same) vemto::radiohub::RemoveTableChange(journal);
    return rv;
  }
  if (NS_FAILED(rv))
    // The record stays: what is left of the removal is finished before the
    // next change, or at the next start.
    LOG4_ERROR(mLogger, "Files of a device left out of the new table are removed later");
  else if (!same)
    vemto::radiohub::RemoveTableChange(journal);
  for (const RefPtr<GAPBroadcaster>& old : dropped) {
    old->ClearVirtualHID();
    AddAvailableDevice(aAvailable, old);
  }

  // Every write went through: the lists follow.
  DeviceList enabled;
  for (uint32_t i = 0; i < aCount; ++i) {
    EnOceanPlacement& place = table[i];
    if (place.moves || place.joins) {
      place.device->mDeviceId.Truncate();
      place.device->mDeviceId.AppendInt(i + 1);
    }
    if (place.joins) {
      LOG4_DEBUG(mLogger, "Adding device to list of enabled: %s", macs[i].get());
      // Its available records, an unpaired base record beside an advertised
      // one included, leave with it.
      std::erase_if(aAvailable, [&](const RefPtr<GAPBroadcaster>& aDevice) {
        return aDevice && aDevice->mMacAddress.Equals(macs[i]);
      });
    }
    LOG4_DEBUG(mLogger, "Add device with MAC addr %s to temporary array",
               place.device->mMacAddress.get());
    enabled.push_back(place.device);
  }
  LOG4_DEBUG(mLogger, "tmpArray length %u", uint32_t(enabled.size()));
  aEnabled.swap(enabled);
  LOG4_DEBUG(mLogger, "Swapped aEnabled length %u", uint32_t(aEnabled.size()));
  return NS_OK;
}

nsresult nsRadioHub::WritePairedTable(std::vector<EnOceanPlacement>& aTable) {
  nsresult rv = NS_OK;
  size_t written = 0;
  for (; written < aTable.size(); ++written) {
    EnOceanPlacement& place = aTable[written];
    const int32_t position = int32_t(written + 1);
    const nsCString& mac = place.device->mMacAddress;
    if (place.moves) {
      LOG4_DEBUG(mLogger, "Mac address known but id has changed for %d", position);
      rv = SetConfigKey(BROADCASTER, mac, nsDependentString(kIdKey), typedValue(position));
    } else if (place.joins) {
      bool existed = true;
      rv = DeviceDirectoryExists(BROADCASTER, mac, &existed);
      if (NS_SUCCEEDED(rv)) {
        place.directoryMade = !existed;
        rv = CreateDeviceDir(BROADCASTER, mac);
      }
      if (NS_SUCCEEDED(rv))
        rv = SetConfigKey(BROADCASTER, mac, nsDependentString(kIdKey), typedValue(position));
      if (NS_SUCCEEDED(rv))
        rv = SetConfigKey(BROADCASTER, mac, nsDependentString(kManufacturerKey),
                          typedValue(place.device->mManufacturerName));
      if (NS_SUCCEEDED(rv))
        rv = SetConfigKey(BROADCASTER, mac, nsDependentString(kTypeKey),
                          typedValue(place.device->mDeviceType));
    }
    if (NS_FAILED(rv)) break;
  }
  if (NS_SUCCEEDED(rv)) return NS_OK;
  LOG4_ERROR(mLogger, "Pairing table failed at position %u: written files taken back",
             uint32_t(written + 1));
  UndoPairedTable(aTable, written);
  return rv;
}

void nsRadioHub::UndoPairedTable(const std::vector<EnOceanPlacement>& aTable, size_t aLast) {
  // Take back what this table wrote up to `aLast`, included: a moved
  // device's file names its old position again, a directory made for a new
  // one goes (else the next start would load it at a position it never
  // got).
  for (size_t i = 0; i <= aLast && i < aTable.size(); ++i) {
    const EnOceanPlacement& place = aTable[i];
    const nsCString& mac = place.device->mMacAddress;
    nsresult undone = NS_OK;
    nsresult converted = NS_OK;
    const int32_t oldId = place.oldId.ToInteger(&converted);
    if (place.moves && NS_SUCCEEDED(converted))
      undone = SetConfigKey(BROADCASTER, mac, nsDependentString(kIdKey), typedValue(oldId));
    else if (place.joins && place.directoryMade)
      undone = RemoveDeviceDir(BROADCASTER, mac);
    if (NS_FAILED(undone)) LOG4_ERROR(mLogger, "Could not take back the files of %s", mac.get());
  }
}

NS_IMETHODIMP nsRadioHub::DeletePairedDevices_pushbutton(const char** aMacs, uint32_t aCount) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = DeletePairedDevices(aMacs, aCount, mEnabledPushbuttons, mAvailablePushbuttons);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

NS_IMETHODIMP nsRadioHub::DeletePairedDevices_sensor(const char** aMacs, uint32_t aCount) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = DeletePairedDevices(aMacs, aCount, mEnabledSensors, mAvailableSensors);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::DeletePairedDevices(const char** aMacs, uint32_t aCount, DeviceList& aEnabled,
                                         DeviceList& aAvailable) {
  if (!mMaintenanceMode) {
    LOG4_ERROR(mLogger, "Need to be in maintenance mode");
    return NS_ERROR_FAILURE;
  }
  if (aCount && !aMacs) return NS_ERROR_INVALID_ARG;
  std::vector<size_t> positions;
  std::vector<nsCString> folders;
  for (uint32_t i = 0; i < aCount; ++i) {
    // The tables hold upper case; a text that is no address names nothing.
    nsAutoCString mac(aMacs[i] ? aMacs[i] : "");
    if (mac.IsEmpty() || NS_FAILED(vemto::radiohub::CanonicalMac(mac))) continue;
    auto at = std::find_if(aEnabled.begin(), aEnabled.end(), [&mac](const auto& aDevice) {
      return aDevice && aDevice->mMacAddress.Equals(mac);
    });
    const size_t position = size_t(at - aEnabled.begin());
    if (at == aEnabled.end() ||
        std::find(positions.begin(), positions.end(), position) != positions.end())
      continue;
    LOG4_DEBUG(mLogger, "Deleting enabled device with macAddr : %s", mac.get());
    positions.push_back(position);
    folders.push_back(nsLiteralCString(kBroadcasterRoot) + mac);
  }
  // The directories first, all or none: a device whose files stay must
  // stay paired, or it would be both pairable and back at its position at
  // the next start.
  nsresult rv = vemto::radiohub::RemoveFoldersTogether(folders);
  NS_ENSURE_SUCCESS(rv, rv);
  for (size_t position : positions) {
    const RefPtr<GAPBroadcaster> device = aEnabled[position];
    RefPtr<GAPBroadcaster> empty = new GAPBroadcaster();
    empty->mDeviceId.AppendInt(uint32_t(position) + 1);
    aEnabled[position] = std::move(empty);
    device->ClearVirtualHID();
    AddAvailableDevice(aAvailable, device);
  }
  return NS_OK;
}
