#include "webdav/StorageNativePath.h"

#include <string>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsIWebserverIOEntry.h"
#include "webdav/DiskSpelling.h"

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

nsString DiskKey(const nsACString& aNative) {
  nsString key;
  if (aNative.IsEmpty() || aNative.First() != '/') return key;
  key.AssignLiteral(u"/.");
  for (const char c : DiskSpelling(std::string(aNative.BeginReading(), aNative.Length()))) {
    key.Append(char16_t(static_cast<unsigned char>(c)));
  }
  return key;
}

nsString DiskKey(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                 nsIWebserverContext* aUser) {
  nsAutoCString native;
  return StorageNativePath(aStorage, aPath, aUser, native) ? DiskKey(native) : nsString();
}

HeldPath HeldPathOf(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                    nsIWebserverContext* aUser) {
  return {nsString(aPath), DiskKey(aStorage, aPath, aUser)};
}

}  // namespace vemto::httpengine
