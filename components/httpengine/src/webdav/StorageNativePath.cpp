#include "webdav/StorageNativePath.h"

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsIWebserverIOEntry.h"

namespace vemto::httpengine {

bool StorageNativePath(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                       nsIWebserverContext* aUser, nsACString& aNative) {
  nsCOMPtr<nsIWebserverIOEntry> entry;
  if (!aStorage || NS_FAILED(aStorage->GetEntry(aPath, aUser, nullptr, 0, getter_AddRefs(entry))) ||
      !entry) {
    return false;
  }
  nsCOMPtr<nsIWebserverFileIOEntry> fileEntry = do_QueryInterface(entry);
  nsCOMPtr<nsIWebserverIOEntry> delegate;
  if (!fileEntry && NS_SUCCEEDED(entry->GetDelegateEntry(getter_AddRefs(delegate)))) {
    fileEntry = do_QueryInterface(delegate);
  }
  nsCOMPtr<nsIFile> file;
  return fileEntry && NS_SUCCEEDED(fileEntry->GetFile(getter_AddRefs(file))) && file &&
         NS_SUCCEEDED(file->GetNativePath(aNative));
}

HeldPath HeldPathOf(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                    nsIWebserverContext* aUser) {
  HeldPath held{nsString(aPath), {}};
  nsAutoCString native;
  if (StorageNativePath(aStorage, aPath, aUser, native)) held.disk = DiskName::Of(native.get());
  return held;
}

}  // namespace vemto::httpengine
