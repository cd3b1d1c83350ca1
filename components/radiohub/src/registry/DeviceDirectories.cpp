// The persistent tree of the registry: device directories and the markers
// of e-paper devices.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/DevicePaths.h"
#include "registry/FolderRemoval.h"
#include "registry/RegistryFiles.h"

using vemto::radiohub::kFileMode;
using vemto::radiohub::kTavrinRoot;

nsresult nsRadioHub::CreateDeviceDir(DeviceRole aRole, const nsACString& aId) {
  nsAutoCString id(aId), root;
  nsresult rv = vemto::radiohub::CanonicalDeviceId(aRole, id, root);
  if (NS_FAILED(rv)) return rv;
  // The role root first, so that it gets the hub's mode too.
  nsCOMPtr<nsIFile> file;
  rv = vemto::radiohub::DeviceFile(root, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = vemto::radiohub::MakeDirectory(file);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->AppendNative(id);
  NS_ENSURE_SUCCESS(rv, rv);
  // A link in the place of a device's folder leads out of the hub's tree:
  // nothing of the device is written through it.
  bool link = false;
  rv = file->IsSymlink(&link);
  if (NS_SUCCEEDED(rv) && link) return NS_ERROR_FILE_ACCESS_DENIED;
  bool made = false;
  rv = vemto::radiohub::MakeDirectory(file, &made);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!made) return NS_OK;
  LOG4_DEBUG(mLogger, "Created device directory %s%s", root.get(), id.get());
  rv = vemto::radiohub::SyncFile(file);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

namespace {

// The directory of a device of `aRole` named `aId` in any accepted form; its
// role root and canonical name go to `aRoot` and `aName`.
nsresult DeviceDirectory(nsRadioHub::DeviceRole aRole, const nsACString& aId, nsACString& aRoot,
                         nsACString& aName, nsIFile** aFile) {
  nsAutoCString id(aId), root;
  nsresult rv = vemto::radiohub::CanonicalDeviceId(aRole, id, root);
  if (NS_FAILED(rv)) return rv;
  aRoot = root;
  aName = id;
  return vemto::radiohub::DeviceFile(root + id, aFile);
}

}  // namespace

nsresult nsRadioHub::RemoveDeviceDir(DeviceRole aRole, const nsACString& aId) {
  nsAutoCString id, root;
  nsCOMPtr<nsIFile> file;
  nsresult rv = DeviceDirectory(aRole, aId, root, id, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  LOG4_DEBUG(mLogger, "Removing device directory %s%s", root.get(), id.get());
  return vemto::radiohub::RemoveFoldersTogether({root + id});
}

nsresult nsRadioHub::RemoveDeviceDirs(DeviceRole aRole, const std::vector<nsCString>& aIds,
                                      const vemto::radiohub::RemovalDecision& aDecision,
                                      bool* aDecided) {
  *aDecided = false;
  std::vector<nsCString> folders;
  for (const nsCString& given : aIds) {
    nsAutoCString id, root;
    nsCOMPtr<nsIFile> file;
    nsresult rv = DeviceDirectory(aRole, given, root, id, getter_AddRefs(file));
    if (NS_FAILED(rv)) return rv;
    LOG4_DEBUG(mLogger, "Removing device directory %s%s", root.get(), id.get());
    folders.push_back(root + id);
  }
  return vemto::radiohub::RemoveFoldersTogether(folders, aDecision, aDecided);
}

nsresult nsRadioHub::DeviceDirectoryExists(DeviceRole aRole, const nsACString& aId, bool* aExists) {
  nsAutoCString id, root;
  nsCOMPtr<nsIFile> file;
  nsresult rv = DeviceDirectory(aRole, aId, root, id, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  return file->Exists(aExists);
}

nsresult nsRadioHub::RemoveTavrinFile(const nsACString& aPsn, const nsACString& aName) {
  nsAutoCString psn(aPsn);
  nsresult rv = vemto::radiohub::CanonicalPsn(psn);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> file;
  rv = vemto::radiohub::DeviceFile(nsLiteralCString(kTavrinRoot) + psn + "/."_ns + aName,
                                   getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = file->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "Marker .%s of %s %s", nsCString(aName).get(), psn.get(),
             exists ? "removed" : "absent");
  if (!exists) return NS_OK;
  rv = file->Remove(false);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsRadioHub::CreateTavrinFile(const nsACString& aPsn, const nsACString& aName) {
  HUB_TRACE_BEGIN();
  nsAutoCString psn(aPsn);
  nsresult rv = vemto::radiohub::CanonicalPsn(psn);
  // The name is one entry of the device's directory.
  if (NS_FAILED(rv) || !vemto::radiohub::IsOnePathComponent(aName)) return NS_ERROR_INVALID_ARG;
  if (aName.EqualsLiteral(".paired")) {
    rv = RemoveTavrinFile(psn, "pairing"_ns);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (aName.EqualsLiteral(".pairing")) {
    rv = RemoveTavrinFile(psn, "paired"_ns);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    LOG4_DEBUG(mLogger, "Creating file %s, no marker", nsCString(aName).get());
  }
  // Only in the device's folder as it is: a folder removed meanwhile is
  // never made again by a file of it.
  bool exists = false;
  rv = DeviceDirectoryExists(TAVRIN, psn, &exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) return NS_ERROR_FILE_NOT_FOUND;
  nsCOMPtr<nsIFile> file;
  rv = vemto::radiohub::DeviceFile(nsLiteralCString(kTavrinRoot) + psn + "/"_ns + aName,
                                   getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) {
    rv = file->Create(nsIFile::NORMAL_FILE_TYPE, kFileMode);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = vemto::radiohub::SyncFile(file);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  HUB_TRACE_END();
  return NS_OK;
}
