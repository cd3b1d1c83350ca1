// The volatile trees: transfer directories under /tmp/tavrin/file_transfer/
// and screenshot directories under the temporary directory. Both live
// where other users can write, so every level is walked with lstat (see
// WalkVolatileTree) and links are made only inside directories of the hub.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "vemto/HostEnvironment.h"

using vemto::radiohub::kTavrinRoot;

namespace {

std::string Std(const nsACString& aText) { return {aText.BeginReading(), aText.Length()}; }

// Decimal digits without a leading zero: a device id as directories and
// screenshot paths carry it.
bool IsDeviceId(const nsACString& aText) {
  if (aText.IsEmpty() || aText.First() == '0' || aText.Length() > 9) return false;
  for (uint32_t i = 0; i < aText.Length(); ++i)
    if (aText.CharAt(i) < '0' || aText.CharAt(i) > '9') return false;
  return true;
}

// The target of a transfer directory's link "appli.cfg": the device's
// profile file.
std::string ConfigTarget(const nsACString& aPsn) {
  return vemto::DevicePath(std::string(kTavrinRoot) + Std(aPsn) + "/appli.cfg");
}

// The link "appli.cfg" in `aDirectory` to the device's profile file; an
// entry already there stays as it is. A failure names the link, or with
// `aNameTarget` the target.
nsresult LinkConfig(nsILog4Logger* aLogger, const std::string& aDirectory, const nsACString& aPsn,
                    bool aNameTarget = false) {
  const std::string link = aDirectory + "/appli.cfg";
  const std::string target = ConfigTarget(aPsn);
  if (symlink(target.c_str(), link.c_str()) == 0) return NS_OK;
  if (errno == EEXIST) {
    LOG4_DEBUG(aLogger, "Link already exists");
    return NS_OK;
  }
  LOG4_ERROR(aLogger, "Try to create symlink : path = '%s', errno = '%ld'",
             (aNameTarget ? target : link).c_str(), long(errno));
  return NS_ERROR_FAILURE;
}

bool Exists(const std::string& aPath) {
  struct stat info {};
  return lstat(aPath.c_str(), &info) == 0;
}

}  // namespace

nsresult nsRadioHub::CreatePairingVolatileFileTransferFS(const nsACString& aPsn) {
  HUB_TRACE_BEGIN();
  nsAutoCString psn(aPsn);
  nsresult rv = vemto::radiohub::CanonicalPsn(psn);
  if (NS_FAILED(rv)) return rv;
  std::string pairing;
  rv = vemto::radiohub::WalkTransferTree({Std(psn), "pairing"}, &pairing);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = LinkConfig(mLogger, pairing, psn);
  if (NS_FAILED(rv)) return rv;
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::CreateNormalVolatileFileTransferFS(const nsACString& aPsn) {
  HUB_TRACE_BEGIN();
  nsAutoCString psn(aPsn);
  nsresult rv = vemto::radiohub::CanonicalPsn(psn);
  if (NS_FAILED(rv)) return rv;
  const std::string tavrin = vemto::DevicePath("/tmp/tavrin");
  if (!Exists(tavrin)) LOG4_DEBUG(mLogger, "Tavrin directory doesn't exist : creating");
  if (!Exists(vemto::DevicePath(vemto::radiohub::kFileTransferRoot + Std(psn))))
    LOG4_DEBUG(mLogger, "Psn directory doesn't exist : creating");
  std::string device;
  rv = vemto::radiohub::WalkTransferTree({Std(psn)}, &device);
  NS_ENSURE_SUCCESS(rv, rv);
  // "normal/" starts empty each time. It is reached level by level as the
  // walk accepts them, and the removal never follows links: what the old
  // links pointed to stays.
  if (Exists(device + "/normal")) {
    LOG4_DEBUG(mLogger, "Psn normal dir exists : removing to recreate clean");
    rv = vemto::radiohub::RemoveTransferEntry({Std(psn)}, "normal", true);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::string normal;
  rv = vemto::radiohub::WalkTransferTree({Std(psn), "normal"}, &normal);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = LinkConfig(mLogger, normal, psn);
  if (NS_FAILED(rv)) return rv;
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::CreateCfgLink(RefPtr<Tavrin> aDevice) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aDevice);
  nsAutoCString psn(aDevice->mPsn);
  nsresult rv = vemto::radiohub::CanonicalPsn(psn);
  if (NS_FAILED(rv)) return rv;
  const std::pair<const char*, const char*> directories[] = {
      {"pairing", "Removing tavrin config link exists in maintenance directory"},
      {"normal", "Removing tavrin config link exists in normal directory"}};
  for (const auto& [name, removing] : directories) {
    std::string directory;
    rv = vemto::radiohub::WalkTransferTree({Std(psn), name}, &directory);
    NS_ENSURE_SUCCESS(rv, rv);
    const std::string link = directory + "/appli.cfg";
    // A link whose file is there, or a file put in its place, is made
    // again; a dangling link stays and is reported as there already.
    struct stat info {};
    if (stat(link.c_str(), &info) == 0) {
      LOG4_DEBUG(mLogger, "%s%s", removing, link.c_str());
      if (remove(link.c_str()) != 0) {
        LOG4_ERROR(mLogger, "Error removing %s", link.c_str());
        return NS_ERROR_FAILURE;
      }
    }
    LOG4_DEBUG(mLogger, "Creating link from %s to  %s", link.c_str(), ConfigTarget(psn).c_str());
    rv = LinkConfig(mLogger, directory, psn, true);
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<nsIFile> transferRoot;
  rv = vemto::radiohub::DeviceFile(nsLiteralCString(vemto::radiohub::kFileTransferRoot),
                                   getter_AddRefs(transferRoot));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = vemto::radiohub::SyncFile(transferRoot);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::CreateVolatileScreenshotFS(const nsACString& aId) {
  HUB_TRACE_BEGIN();
  if (!IsDeviceId(aId)) return NS_ERROR_INVALID_ARG;
  nsresult rv =
      vemto::radiohub::WalkVolatileTree(Std(mTmpDirPath), {"screenshot", Std(aId)}, false, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::GetInfoFromTavrinScreenshotFilePath(const nsACString& aPath, int32_t* aId,
                                                         nsACString& aFileName) {
  NS_ENSURE_ARG_POINTER(aId);
  *aId = -1;
  const int32_t slash = aPath.FindChar('/');
  if (slash == kNotFound) {
    LOG4_WARN(mLogger, "No slash in file path shouldn't happend in a Tavrin screenshot file path");
    return NS_ERROR_FAILURE;
  }
  const nsDependentCSubstring idText(aPath, 0, slash);
  const nsDependentCSubstring name(aPath, slash + 1);
  // Exactly "<id>/<name>": another "/", an empty or relative name, or an id
  // that is not plain decimal would name another file or device.
  if (!IsDeviceId(idText) || !vemto::radiohub::IsOnePathComponent(name)) {
    LOG4_WARN(mLogger, "Error converting string to int");
    return NS_ERROR_FAILURE;
  }
  nsresult rv = NS_OK;
  const int32_t id = nsCString(idText).ToInteger(&rv);
  NS_ENSURE_SUCCESS(rv, rv);
  aFileName = name;
  *aId = id;
  HUB_TRACE_END();
  return NS_OK;
}
