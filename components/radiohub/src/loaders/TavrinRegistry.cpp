// The paired e-paper devices at start: the ten slots rebuilt from the
// device directories, older files migrated, unusable directories removed.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/BLEUtils.h"
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "loaders/DirectoryEntries.h"
#include "nsISimpleEnumerator.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "registry/RegularFiles.h"

using vemto::radiohub::kTavrinRoot;

using vemto::radiohub::Entry;
using vemto::radiohub::ForEachRootDirectory;
using vemto::radiohub::NextEntry;

namespace {

// What an obsolete ".id" may hold: a number, maybe with white space around.
constexpr size_t kIdFileLimit = 64;

bool IsSlotId(long aId) { return aId >= 1 && aId <= long(nsRadioHub::kMaxPairedDevices); }

}  // namespace

nsresult nsRadioHub::RetrieveFromTavrinFileSystem() {
  HUB_TRACE_BEGIN();
  PlaceBlankTavrins();
  nsresult rv = ForEachRootDirectory(
      mLogger, kTavrinRoot, "TavrinRootDirPath", "Tavrin root directory doesn't exist : creating",
      [this](const Entry& aEntry) -> nsresult {
        LOG4_DEBUG(mLogger, "This path is a directory as expected");
        RefPtr<Tavrin> device;
        bool remove = false;
        nsresult rv = LoadTavrinDirectory(aEntry.name, &device, &remove);
        NS_ENSURE_SUCCESS(rv, rv);
        if (device) {
          // A later directory with the same id takes the slot; the earlier
          // one stays on disk.
          nsresult converted = NS_OK;
          const int32_t id = ConvertZeroPaddedStringToInteger(device->mId, &converted, 10);
          NS_ENSURE_SUCCESS(converted, converted);
          mTavrins[id - 1] = device;
        } else if (remove) {
          LOG4_ERROR(
              mLogger,
              "Device had no id file or a corrupted one or no status file removing directory");
          rv = RemoveDeviceDir(TAVRIN, aEntry.name);
          NS_ENSURE_SUCCESS(rv, rv);
        }
        return NS_OK;
      });
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::LoadTavrinDirectory(const nsACString& aName, RefPtr<Tavrin>* aDevice,
                                         bool* aRemove) {
  *aDevice = nullptr;
  *aRemove = false;
  // The name becomes the device's serial number in every list and path:
  // only the form the hub writes (upper case, with a decimal form) names a
  // device. Anything else is not ours to delete.
  nsAutoCString psn(aName);
  const bool canonical = NS_SUCCEEDED(vemto::radiohub::CanonicalPsn(psn)) && psn.Equals(aName);
  nsAutoCString decimal(psn);
  if (!canonical || NS_FAILED(ConvertHexVemtoPsnToDec(decimal))) {
    LOG4_WARN(mLogger, "Directory in tavrin directory is no serial number, not loaded : %s",
              PromiseFlatCString(aName).get());
    return NS_OK;
  }
  RefPtr<Tavrin> device = new Tavrin();
  device->mPsn = psn;
  nsCOMPtr<nsIFile> directory;
  nsresult rv =
      vemto::radiohub::DeviceFile(nsLiteralCString(kTavrinRoot) + psn, getter_AddRefs(directory));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = directory->GetDirectoryEntries(getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);

  int32_t id = 0;  // 0: none read (an id outside 1-10 is none)
  nsCOMPtr<nsIFile> appliCfg;
  // A file of the device that cannot be read: the device stays out of the
  // table for this run and its directory as it is, whatever else it holds.
  const char* unreadable = nullptr;
  bool unreadableId = false;  // an obsolete ".id": only needed without ".config"
  for (Entry listed;;) {
    rv = NextEntry(entries, &listed);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!listed.file) break;
    const nsCString& name = listed.name;
    nsIFile* entry = listed.file;
    LOG4_DEBUG(mLogger, "Tavrin leaf is :%s", name.get());
    const bool deviceFile = name.EqualsLiteral(".config") || name.EqualsLiteral(".id") ||
                            name.EqualsLiteral("appli.cfg") || name.EqualsLiteral("pf.cfg");
    bool regular = false;
    if (deviceFile && (NS_FAILED(entry->IsFile(&regular)) || !regular)) {
      LOG4_ERROR(mLogger, "Tavrin %s: %s is no regular file", psn.get(), name.get());
      if (name.EqualsLiteral(".id"))
        unreadableId = true;
      else
        unreadable = "a file of the device is no regular file";
      continue;
    }
    if (listed.directory) {
      LOG4_WARN(mLogger, "Directory in tavrin directory ");
      continue;
    }
    if (name.EqualsLiteral("pf.cfg")) {
      LOG4_DEBUG(mLogger, "Device has an obsolete config file");
      if (NS_FAILED(entry->MoveToNative(nullptr, "appli.cfg"_ns))) {
        LOG4_ERROR(mLogger, "Error doing migration from obsolete cfg file to appli.cfg");
        continue;
      }
      LOG4_DEBUG(mLogger, "Device has a config file");
      appliCfg = entry;
    } else if (name.EqualsLiteral("pf.cfg.downloaded") ||
               name.EqualsLiteral("appli.cfg.downloaded")) {
      LOG4_DEBUG(mLogger, "removing obsolete file %s", name.get());
      if (NS_FAILED(entry->Remove(false)))
        LOG4_ERROR(mLogger, "Error removing obsolete file %s", name.get());
    } else if (name.EqualsLiteral(".id")) {
      int32_t obsolete = 0;
      if (NS_FAILED(MigrateObsoleteId(entry, device, &obsolete)))
        unreadableId = true;
      else if (obsolete)
        id = obsolete;
    } else if (name.EqualsLiteral(".paired")) {
      LOG4_DEBUG(mLogger, "Device is paired");
      device->mPairingState = Tavrin::PAIRING_PAIRED;
    } else if (name.EqualsLiteral(".pairing")) {
      LOG4_DEBUG(mLogger, "Device is pairing");
      device->mPairingState = Tavrin::PAIRING_PAIRING;
    } else if (name.EqualsLiteral(".config")) {
      LOG4_DEBUG(mLogger, "Device has a .config file");
      int32_t configured = -1;
      id = 0;
      if (NS_FAILED(GetConfigId(entry, &configured))) {
        LOG4_ERROR(mLogger, "GetConfigId failed");
        unreadable = "its .config holds no JSON object with an integer id";
      } else if (!IsSlotId(configured)) {
        LOG4_ERROR(mLogger, "Device id %d is no position", configured);
      } else {
        id = configured;
        device->mId.Truncate();
        device->mId.AppendInt(id);
        LOG4_DEBUG(mLogger, "Retrieved Id is %s", device->mId.get());
      }
    } else if (name.EqualsLiteral("appli.cfg")) {
      LOG4_DEBUG(mLogger, "Device has a config file");
      appliCfg = entry;
    }
  }

  if (!unreadable && unreadableId && id == 0)
    unreadable = "its obsolete .id file cannot be read or holds no number";
  if (unreadable) {
    LOG4_ERROR(mLogger, "Tavrin %s not loaded, its directory kept as it is: %s", psn.get(),
               unreadable);
    return NS_OK;
  }
  if (id == 0 || device->mPairingState == Tavrin::PAIRING_UNKNOWN || !appliCfg) {
    *aRemove = true;
    return NS_OK;
  }
  device->mId.Truncate();
  device->mId.AppendInt(id);
  // A device whose configuration cannot be written now (a full disk) is
  // still paired: it keeps its slot, and its file is refreshed later.
  if (NS_FAILED(SetConfigFileFromPrefs(appliCfg, device->mId)))
    LOG4_ERROR(mLogger, "Error refreshing appli.cfg of %s : kept, refreshed later", psn.get());
  LOG4_DEBUG(mLogger, "No problem retrieving the tavrin, adding it to array");
  *aDevice = device;
  return NS_OK;
}

nsresult nsRadioHub::MigrateObsoleteId(nsIFile* aFile, Tavrin* aDevice, int32_t* aId) {
  *aId = 0;
  nsAutoCString path;
  nsresult rv = aFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string text;
  rv = vemto::radiohub::ReadRegularFile(path.get(), kIdFileLimit, &text);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "Obsolete id file cannot be read: kept");
    return rv;
  }
  LOG4_DEBUG(mLogger, "Read count %u", unsigned(text.size()));
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0) {
    LOG4_ERROR(mLogger, "Obsolete id file holds no number: kept");
    return NS_ERROR_FILE_CORRUPTED;
  }
  bool keepFile = false;
  if (!IsSlotId(value)) {
    // Only this directory loses: without another id it is removed.
    LOG4_ERROR(mLogger, "Obsolete id file holds no position");
  } else {
    *aId = int32_t(value);
    aDevice->mId.Truncate();
    aDevice->mId.AppendInt(*aId);
    LOG4_DEBUG(mLogger, "Retrieved obsolete Id Value is %s", aDevice->mId.get());
    if (NS_SUCCEEDED(SetConfigKey(TAVRIN, aDevice->mPsn, u"vemto.radio-hub.device.id"_ns,
                                  typedValue(*aId)))) {
      LOG4_DEBUG(mLogger, "Correctly created and set .config file from old .id");
    } else {
      // The id is known; the file stays for the next start to migrate.
      LOG4_ERROR(mLogger, "Error creating or setting new tavrin configuration file ID");
      keepFile = true;
    }
  }
  if (!keepFile) {
    LOG4_DEBUG(mLogger, "removing obsolete file .id file");
    if (NS_FAILED(aFile->Remove(false))) LOG4_ERROR(mLogger, "Error removing obsolete file .id");
  }
  return NS_OK;
}

nsresult nsRadioHub::OrderTavrinArrayById() {
  HUB_TRACE_BEGIN();
  std::vector<RefPtr<Tavrin>> ordered;
  for (uint32_t position = 1; position <= kMaxPairedDevices; ++position)
    ordered.push_back(BlankTavrin(position));
  for (RefPtr<Tavrin>& device : mTavrins) {
    if (!device) continue;  // a free slot
    nsresult rv = NS_OK;
    const int32_t id = ConvertZeroPaddedStringToInteger(device->mId, &rv, 10);
    NS_ENSURE_SUCCESS(rv, rv);
    if (IsSlotId(id)) ordered[id - 1] = device;
  }
  mTavrins.swap(ordered);
  HUB_TRACE_END();
  return NS_OK;
}
