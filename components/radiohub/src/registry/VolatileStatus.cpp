// The pairing state of a device as a status file in its transfer
// directories.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/DevicePaths.h"
#include "registry/FolderEntries.h"
#include "registry/RegistryFiles.h"
#include "vemto/HostEnvironment.h"

namespace fs = std::filesystem;

namespace {

// Removes the one status file of `aDir`; a missing directory fails.
nsresult RemoveStatus(nsILog4Logger* aLogger, const std::string& aDir) {
  vemto::radiohub::FolderEntries entries(aDir);
  NS_ENSURE_TRUE(entries.Opened(), NS_ERROR_FILE_NOT_FOUND);
  while (const fs::directory_entry* entry = entries.Next()) {
    const std::string name = entry->path().filename().string();
    LOG4_DEBUG(aLogger, "Leaf :%s", name.c_str());
    // Names are compared whole, so the link appli.cfg and other entries of the directory stay.
    if (name != ".paired" && name != ".pairing") continue;
    LOG4_DEBUG(aLogger, "Found status file, removing it");
    // The error_code form reports a failure instead of throwing. An entry that is already gone
    // sets no error and counts as removed.
    std::error_code error;
    fs::remove(entry->path(), error);  // not recursive
    NS_ENSURE_TRUE(!error, NS_ERROR_FAILURE);
    // Stopping at the first match relies on a directory holding at most one status file, which
    // UpdateVolatileStatus keeps up by removing before it creates.
    break;
  }
  return NS_OK;
}

nsresult MakeStatus(const std::string& aPath) {
  // The file stays empty, as its name alone carries the state. Without O_EXCL or O_TRUNC an
  // existing file is accepted as it is; O_NOFOLLOW makes the open fail when the last component is
  // a symbolic link.
  const int fd =
      open(aPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, vemto::radiohub::kFileMode);
  NS_ENSURE_TRUE(fd >= 0, NS_ERROR_FAILURE);
  close(fd);
  return NS_OK;
}

}  // namespace

nsresult nsRadioHub::UpdateVolatileStatus(const nsACString& aPsn, int32_t aState) {
  HUB_TRACE_BEGIN();
  nsAutoCString psn(aPsn);
  nsresult rv = vemto::radiohub::CanonicalPsn(psn);
  if (NS_FAILED(rv)) return rv;
  const std::string device =
      vemto::DevicePath(std::string(vemto::radiohub::kFileTransferRoot) + psn.get());
  // The status name is appended directly, so the closing slashes are needed: "normal/" and
  // ".paired" give "normal/.paired".
  const std::string normal = device + "/normal/", pairing = device + "/pairing/";
  LOG4_DEBUG(mLogger, "Init normal dir with path : %s", normal.c_str());
  // Both directories must exist by now. Both old states go before a new one is written, so an
  // error up to there creates nothing, though "normal/" may have lost its file while "pairing/"
  // still has one.
  rv = RemoveStatus(mLogger, normal);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "Init pairing dir with path : %s", pairing.c_str());
  rv = RemoveStatus(mLogger, pairing);
  NS_ENSURE_SUCCESS(rv, rv);
  // With a state other than these two the name is null, and both directories are left without a
  // status file.
  const char* name = aState == Tavrin::PAIRING_PAIRED    ? ".paired"
                     : aState == Tavrin::PAIRING_PAIRING ? ".pairing"
                                                         : nullptr;
  if (name) {
    LOG4_DEBUG(mLogger, "Creating status file");
    rv = MakeStatus(normal + name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = MakeStatus(pairing + name);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  HUB_TRACE_END();
  return NS_OK;
}
