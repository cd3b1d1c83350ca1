/*
 * Keeps published documents and directories in one ordered table and answers lookups and listings
 * from it. Each path is first turned into its normalised key, and a directory's key ends in "/",
 * so a whole subtree is one run of neighbouring keys that removal and listing walk from its start.
 * Changes hold the lock exclusively, while lookups and listings share it and build entry objects
 * from the records they find. The Init without arguments must run first, since making a key uses
 * the service it fetches.
 */
#include "io/nsWebserverMemoryIOProvider.h"

#include "Log4Sequence.h"
#include "io/entry/ChildListings.h"
#include "io/memory/MemoryPath.h"
#include "io/memory/nsWebserverMemoryIOEntry.h"
#include "mozilla/RefPtr.h"
#include "nsIIOService.h"
#include "nsReadWriteLockGuards.h"
#include "nsServiceManagerUtils.h"
#include "vemto/Clock.h"

namespace {

// Copies by length; as a standard string the key sorts by code unit and offers starts_with, which
// the subtree walks rely on.
std::u16string TableKey(const nsAString& aKey) {
  return std::u16string(aKey.BeginReading(), aKey.Length());
}

nsString KeyText(const std::u16string& aKey) {
  return nsString(aKey.data(), uint32_t(aKey.size()));
}

// The same path with and without a directory's final "/".
nsString OtherForm(const nsString& aKey) {
  if (vemto::webserver::IsDirectoryKey(aKey))
    return nsString(Substring(aKey, 0, aKey.Length() - 1));
  return aKey + u"/"_ns;
}

}  // namespace

NS_IMPL_ADDREF(nsWebserverMemoryIOProvider)
NS_IMPL_RELEASE(nsWebserverMemoryIOProvider)
NS_IMPL_QUERY_INTERFACE(nsWebserverMemoryIOProvider, nsIWebserverMemoryIOProvider,
                        nsIWebserverIOProvider, nsISupportsWeakReference)

nsresult nsWebserverMemoryIOProvider::Init() {
  nsresult rv = NS_OK;
  mNetUtil = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsString nsWebserverMemoryIOProvider::KeyOf(const nsAString& aPath) const {
  nsString key(aPath);
  vemto::webserver::NormalizeMemoryPath(mNetUtil, key);
  return key;
}

NS_IMETHODIMP nsWebserverMemoryIOProvider::GetTemporaryDirectory(nsIFile**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::GetSpec(nsACString& aSpec) {
  aSpec.Truncate();
  return NS_OK;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::GetMountPoint(nsAString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::GetMetadataDatabase(nsIFile**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOProvider::Init(nsIFile*, const nsACString&,
                                                const nsAString& aMountPoint, const nsAString&,
                                                bool, bool) {
  // Of all the arguments only the mount point is kept; it goes in front of the path of every entry
  // made afterwards.
  mMountPoint = aMountPoint;
  return NS_OK;
}
// The table is left as it is.
NS_IMETHODIMP nsWebserverMemoryIOProvider::Umount() { return NS_OK; }

NS_IMETHODIMP nsWebserverMemoryIOProvider::AddEntry(const nsAString& aPath,
                                                    const nsACString& aData) {
  if (aPath.IsEmpty()) return NS_ERROR_FAILURE;
  const nsString key = KeyOf(aPath);
  const bool isDirectory = vemto::webserver::IsDirectoryKey(key);
  const int64_t now = vemto::clock::NowMicroseconds();

  nsAutoExclusiveLock guard(&mLock);
  auto found = mEntries.find(TableKey(key));
  if (found != mEntries.end()) {
    // A document added again gets the new data and time. A directory added again stays unchanged,
    // old time included, so publishers may add it repeatedly.
    if (!isDirectory) found->second = Record{now, nsCString(aData)};
    return NS_OK;
  }
  // One name cannot be both a document and a directory: with "docs/" in the table, adding "docs"
  // fails here, and the other way round.
  if (mEntries.count(TableKey(OtherForm(key)))) return NS_ERROR_FILE_ALREADY_EXISTS;
  const nsString parent = vemto::webserver::ParentKey(key);
  // The parent must already be in the table, so directories are added from the top down. An empty
  // parent key means there is none to check.
  if (!parent.IsEmpty() && !mEntries.count(TableKey(parent))) return NS_ERROR_FAILURE;
  mEntries.emplace(TableKey(key), Record{now, isDirectory ? nsCString() : nsCString(aData)});
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOProvider::RemoveEntry(const nsAString& aPath) {
  if (aPath.IsEmpty()) return NS_ERROR_FAILURE;
  const std::u16string key = TableKey(KeyOf(aPath));

  nsAutoExclusiveLock guard(&mLock);
  // Without the final "/" only that exact key goes: "docs" does not remove a directory kept as
  // "docs/". A key that is not there is no error.
  if (key.back() != u'/') {
    mEntries.erase(key);
    return NS_OK;
  }
  // The directory and everything beneath it sort together after it.
  auto first = mEntries.lower_bound(key);
  // With the keys "a.txt", "a/", "a/b", "a/c/" and "a0", removing "a/" starts at "a/" and stops at
  // "a0", because "." sorts before "/" and "0" after it. When nothing matches, the range is empty
  // and nothing is erased.
  auto last = first;
  while (last != mEntries.end() && last->first.starts_with(key)) ++last;
  mEntries.erase(first, last);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOProvider::ConstructEntry(const nsAString& aPath, bool,
                                                          nsIWebserverIOEntry*,
                                                          nsIWebserverIOEntry*,
                                                          nsIWebserverIOEntry** aEntry) {
  NS_ENSURE_ARG_POINTER(aEntry);
  // Looked up in the spelling the table keeps, or documents whose names
  // hold a space, ";" or non-ASCII letters could never be read.
  const nsString key = KeyOf(aPath);
  RefPtr<nsWebserverMemoryIOEntry> entry;
  {
    nsAutoSharedLock guard(&mLock);
    auto found = mEntries.find(TableKey(key));
    if (found != mEntries.end()) {
      // Built while the lock is held, since the record may be replaced or erased once it is
      // released.
      entry = new nsWebserverMemoryIOEntry(mMountPoint + aPath, true, found->second.lastModified,
                                           key, found->second.data);
    }
  }
  // A path not in the table still yields an entry and NS_OK; callers tell it apart by the entry's
  // state, not by the result code.
  if (!entry) {
    entry = new nsWebserverMemoryIOEntry(mMountPoint + aPath, false,
                                         nsWebserverMemoryIOEntry::kUnsetTime, key, ""_ns);
  }
  *aEntry = static_cast<nsWebserverIOEntryBase*>(entry.forget().take());
  return NS_OK;
}

// Walks the whole subtree and skips deeper keys, so the cost grows with everything beneath the
// directory, not just its children. The first failure from the visitor ends the walk and is
// returned; a directory without keys gives NS_OK and no visits. The visitor runs under the shared
// lock, so it must not call AddEntry or RemoveEntry, which wait for that lock exclusively.
template <class Visit>
nsresult nsWebserverMemoryIOProvider::ForEachChild(const nsString& aKey, Visit aVisit) {
  nsAutoSharedLock guard(&mLock);
  const std::u16string directory = TableKey(aKey);
  for (auto it = mEntries.lower_bound(directory);
       it != mEntries.end() && it->first.starts_with(directory); ++it) {
    const nsString key = KeyText(it->first);
    if (!vemto::webserver::IsDirectChild(key, aKey)) continue;
    nsresult rv = aVisit(key, it->second);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOProvider::GetChildEntries(const nsAString& aPath,
                                                           nsISimpleEnumerator** aEntries) {
  return vemto::webserver::ListChildEntries(
      [&](const vemto::webserver::EntrySink& aSink) {
        return ForEachChild(KeyOf(aPath), [&](const nsString& aKey, const Record& aRecord) {
          const nsString leaf = vemto::webserver::LeafOfKey(aKey);
          // The three parts are joined with no separator added, so the path is expected to end in
          // "/". The entry gets its leaf name where ConstructEntry passes the whole key.
          RefPtr<nsWebserverMemoryIOEntry> entry = new nsWebserverMemoryIOEntry(
              mMountPoint + aPath + leaf, true, aRecord.lastModified, leaf, aRecord.data);
          return aSink(leaf, static_cast<nsWebserverIOEntryBase*>(entry));
        });
      },
      aEntries);
}

NS_IMETHODIMP nsWebserverMemoryIOProvider::GetChilds(const nsAString& aPath,
                                                     nsISimpleEnumerator** aNames) {
  // The same walk as GetChildEntries, but only the leaf names are passed on, so no entry is built
  // for a child.
  return vemto::webserver::ListChildNames(
      [&](const vemto::webserver::NameSink& aSink) {
        return ForEachChild(KeyOf(aPath), [&](const nsString& aKey, const Record&) {
          return aSink(vemto::webserver::LeafOfKey(aKey));
        });
      },
      aNames);
}
