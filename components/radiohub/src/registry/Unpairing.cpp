// What unpairing removes on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/DevicePaths.h"
#include "registry/FolderRemoval.h"
#include "registry/RegistryFiles.h"
#include "vemto/HostEnvironment.h"

using vemto::radiohub::kFileTransferRoot;
using vemto::radiohub::kTavrinRoot;

namespace {

// Goes through SyncFile and not SyncNativePath, so a test's recorder hears of these flushes too.
nsresult SyncFixed(const char* aFixedPath) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = vemto::radiohub::DeviceFile(nsDependentCString(aFixedPath), getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  return vemto::radiohub::SyncFile(file);
}

}  // namespace

// Removes the device's "appli.cfg" links for pairing and for normal use, in that order. The first
// failure ends it, so the normal link stays when the pairing one cannot be removed.
nsresult nsRadioHub::RemoveCfgLink(RefPtr<Tavrin> aDevice) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aDevice);
  // A copy, so that upper-casing does not alter the device's own `mPsn`.
  nsAutoCString psn(aDevice->mPsn);
  nsresult rv = vemto::radiohub::CanonicalPsn(psn);
  if (NS_FAILED(rv)) return rv;
  // This path is only for the log. The removal takes levels: for "0a1b2c3d" they are "0A1B2C3D"
  // and "pairing", below the tree's file_transfer folder.
  const nsAutoCString device(nsLiteralCString(kFileTransferRoot) + psn);
  bool found = false;
  // The links themselves, dangling ones too, in the hub's own folders only:
  // the transfer tree lives where other users can write.
  const std::string id(psn.get());
  const nsAutoCString pairing(device + "/pairing/appli.cfg"_ns);
  rv = vemto::radiohub::RemoveTransferEntry({id, "pairing"}, "appli.cfg", false, &found);
  NS_ENSURE_SUCCESS(rv, rv);
  // `found` tells how things were before the call; a link logged as existing is already gone.
  if (found)
    LOG4_DEBUG(mLogger, "Tavrin config link exists in maintenance directory%s", pairing.get());
  else
    LOG4_DEBUG(mLogger, "Tavrin config link doesn't exist in maintenance directory%s",
               pairing.get());
  const nsAutoCString normal(device + "/normal/appli.cfg"_ns);
  rv = vemto::radiohub::RemoveTransferEntry({id, "normal"}, "appli.cfg", false, &found);
  NS_ENSURE_SUCCESS(rv, rv);
  if (found)
    LOG4_DEBUG(mLogger, "Tavrin config link exists in normal directory%s", normal.get());
  else
    LOG4_DEBUG(mLogger, "Tavrin config link doesn't exist in normal directory%s", normal.get());
  rv = SyncFixed(kFileTransferRoot);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::RemoveFSForTavrin(RefPtr<Tavrin> aDevice) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aDevice);
  // A list of one device, with the decision arguments left at their defaults.
  nsresult rv = RemoveTavrinFolders({aDevice->mPsn});
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::RemoveTavrinFolders(const std::vector<nsCString>& aPsns,
                                         const vemto::radiohub::RemovalDecision& aDecision,
                                         bool* aDecided) {
  HUB_TRACE_BEGIN();
  if (aDecided) *aDecided = false;
  std::vector<nsCString> profiles;
  // Every serial number is checked before anything is removed, so a single bad one leaves all the
  // folders in place.
  for (const nsCString& id : aPsns) {
    nsAutoCString psn(id);
    nsresult rv = vemto::radiohub::CanonicalPsn(psn);
    if (NS_FAILED(rv)) return rv;
    LOG4_DEBUG(mLogger, "Removing tavrin Directory :%s%s", kTavrinRoot, psn.get());
    profiles.push_back(nsLiteralCString(kTavrinRoot) + psn);
  }
  // A failure here is returned before any transfer tree is touched.
  nsresult rv = vemto::radiohub::RemoveFoldersTogether(profiles, aDecision, aDecided);
  NS_ENSURE_SUCCESS(rv, rv);
  // The devices are gone; their transfer trees are volatile, remade for a
  // device paired again, and only logged when they cannot go.
  for (const nsCString& profile : profiles) {
    // Each profile is the root followed by the canonical serial number, so skipping the root's
    // length leaves just the number, such as "0A1B2C3D".
    const nsAutoCString transfer(nsLiteralCString(kFileTransferRoot) +
                                 Substring(profile, strlen(kTavrinRoot)));
    LOG4_DEBUG(mLogger, "Removing tavrin's file_transfer Directory :%s", transfer.get());
    // With no levels given, the entry is the device's folder directly under file_transfer, removed
    // with its content. A failure does not keep the remaining devices' trees from being removed.
    if (NS_FAILED(
            vemto::radiohub::RemoveTransferEntry({}, profile.get() + strlen(kTavrinRoot), true)))
      LOG4_ERROR(mLogger, "Could not remove %s", transfer.get());
  }
  LOG4_DEBUG(mLogger, "Syncing tmp dir");
  // The profiles are already removed at this point, so a failed flush does not change the answer.
  if (NS_FAILED(SyncFixed("/tmp/"))) LOG4_ERROR(mLogger, "Could not flush /tmp/");
  HUB_TRACE_END();
  return NS_OK;
}
