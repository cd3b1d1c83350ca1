/*
 * Turns a request path into keys that stand for what it reaches on disk. The path is looked up in
 * the storage, its file gives a native path, and each spelling of that becomes one key. A storage
 * with no local file yields no keys, and HeldPathWithKeys then holds the request path alone.
 */
#include "webdav/StorageNativePath.h"

#include <string>
#include <utility>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsIWebserverIOEntry.h"
#include "webdav/DiskSpelling.h"

namespace vemto::httpengine {

bool StorageNativePath(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                       nsIWebserverContext* aUser, nsACString& aNative) {
  nsCOMPtr<nsIWebserverIOEntry> entry;
  // The null transaction and the flag 0 (EntryUse::Read) make this a plain lookup that sees
  // nothing staged.
  if (!aStorage || NS_FAILED(aStorage->GetEntry(aPath, aUser, nullptr, 0, getter_AddRefs(entry))) ||
      !entry) {
    return false;
  }
  nsCOMPtr<nsIWebserverFileIOEntry> fileEntry = do_QueryInterface(entry);
  nsCOMPtr<nsIWebserverIOEntry> delegate;
  // An entry that is not a file entry itself may stand in front of one, so its delegate is tried,
  // one level deep.
  if (!fileEntry && NS_SUCCEEDED(entry->GetDelegateEntry(getter_AddRefs(delegate)))) {
    fileEntry = do_QueryInterface(delegate);
  }
  nsCOMPtr<nsIFile> file;
  return fileEntry && NS_SUCCEEDED(fileEntry->GetFile(getter_AddRefs(file))) && file &&
         NS_SUCCEEDED(file->GetNativePath(aNative));
}

std::vector<nsString> DiskKeys(const nsACString& aNative) {
  std::vector<nsString> keys;
  if (aNative.IsEmpty() || aNative.First() != '/') return keys;
  for (const std::string& spelled :
       DiskSpellings(std::string(aNative.BeginReading(), aNative.Length()))) {
    // The native path "/srv/a" becomes the key "/./srv/a".
    nsString& key = keys.emplace_back(u"/."_ns);
    // The cast keeps the byte 0xE9 as U+00E9; where char is signed, widening it directly would
    // give U+FFE9.
    for (const char c : spelled) key.Append(char16_t(static_cast<unsigned char>(c)));
  }
  return keys;
}

nsString DiskKey(const nsACString& aNative) {
  std::vector<nsString> keys = DiskKeys(aNative);
  return keys.empty() ? nsString() : std::move(keys.front());
}

std::vector<nsString> DiskKeys(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                               nsIWebserverContext* aUser) {
  nsAutoCString native;
  return StorageNativePath(aStorage, aPath, aUser, native) ? DiskKeys(native)
                                                           : std::vector<nsString>();
}

nsString DiskKey(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                 nsIWebserverContext* aUser) {
  nsAutoCString native;
  return StorageNativePath(aStorage, aPath, aUser, native) ? DiskKey(native) : nsString();
}

HeldPath HeldPathWithKeys(const nsAString& aPath, std::vector<nsString> aKeys) {
  if (aKeys.empty()) return {nsString(aPath), {}, {}};
  // The first key is moved out and then erased, so keys {k1, k2} end as the disk key k1 with only
  // k2 in the list.
  nsString disk = std::move(aKeys.front());
  aKeys.erase(aKeys.begin());
  return {nsString(aPath), std::move(disk), std::move(aKeys)};
}

HeldPath HeldPathOf(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                    nsIWebserverContext* aUser) {
  return HeldPathWithKeys(aPath, DiskKeys(aStorage, aPath, aUser));
}

}  // namespace vemto::httpengine
