#include "io/file/DirectorySync.h"

#include <prio.h>

#include "nsCOMPtr.h"

namespace vemto::webserver {

void SyncDirectory(nsIFile* aDirectory) {
  if (!aDirectory) return;
  PRFileDesc* fd = nullptr;
  if (NS_FAILED(aDirectory->OpenNSPRFileDesc(PR_RDONLY, 0644, &fd)) || !fd) return;
  (void)PR_Sync(fd);
  (void)PR_Close(fd);
}

void SyncParentOf(nsIFile* aFile) {
  nsCOMPtr<nsIFile> parent;
  if (NS_SUCCEEDED(aFile->GetParent(getter_AddRefs(parent)))) SyncDirectory(parent);
}

}  // namespace vemto::webserver
