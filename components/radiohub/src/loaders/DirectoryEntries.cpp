/*
 * Resolves a device root, makes it if needed, then pulls its entries through one reused Entry and
 * hands the visitor only real folders, dropping plain files and links first.
 */
#include "loaders/DirectoryEntries.h"

#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"

namespace vemto::radiohub {

nsresult ForEachRootDirectory(nsILog4Logger* aLogger, const char* aRoot, const char* aPathName,
                              const char* aMissingText,
                              const std::function<nsresult(const Entry&)>& aVisit) {
  nsCOMPtr<nsIFile> root;
  nsresult rv = DeviceFile(nsDependentCString(aRoot), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString rootPath;
  // The path serves the debug line alone, so a failure here does not stop the walk.
  root->GetNativePath(rootPath);
  LOG4_DEBUG(aLogger, "%s :%s", aPathName, rootPath.get());
  bool exists = false;
  rv = root->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) {
    LOG4_DEBUG(aLogger, "%s", aMissingText);
    rv = MakeDirectory(root);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = root->GetDirectoryEntries(getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  for (Entry entry;;) {
    rv = NextEntry(entries, &entry);
    NS_ENSURE_SUCCESS(rv, rv);
    // NextEntry clears the file before looking further, so a null file marks the end, at once for
    // a root just made.
    if (!entry.file) return NS_OK;
    LOG4_DEBUG(aLogger, "Root directory leaf is :%s", entry.name.get());
    if (!entry.directory) continue;
    // A link leads out of the hub's tree: what it points at is no device's
    // folder, and nothing of it is loaded, written or removed.
    bool link = false;
    rv = entry.file->IsSymlink(&link);
    NS_ENSURE_SUCCESS(rv, rv);
    if (link) {
      LOG4_ERROR(aLogger, "Device folder %s is a link, not loaded", entry.name.get());
      continue;
    }
    // A visitor returns NS_OK for a folder it merely skips; an error would keep the folders after
    // it from loading.
    rv = aVisit(entry);
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

}  // namespace vemto::radiohub
