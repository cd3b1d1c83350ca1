// The storage provider that serves small documents from memory: a table of
// documents and directories keyed by their normalised path below the mount
// point, filled and emptied by the components that publish them. Lookups
// and listings hand out copies, so readers never hold the table's lock
// beyond the lookup. The table lives as long as the provider: a rebuild of
// the mount tree starts with an empty one.
#ifndef NSWEBSERVERMEMORYIOPROVIDER_H
#define NSWEBSERVERMEMORYIOPROVIDER_H

#include <map>
#include <string>

#include "nsCOMPtr.h"
#include "nsINetUtil.h"
#include "nsIWebserverMemoryIOProvider.h"
#include "nsReadWriteLock.h"
#include "nsString.h"
#include "nsWeakReference.h"

class nsWebserverMemoryIOProvider final : public nsIWebserverMemoryIOProvider,
                                          public nsThreadSafeSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOPROVIDER
  NS_DECL_NSIWEBSERVERMEMORYIOPROVIDER

  nsWebserverMemoryIOProvider() = default;

  // Takes the IO service's network utility, which spells the keys.
  nsresult Init();

 private:
  ~nsWebserverMemoryIOProvider() = default;

  struct Record {
    int64_t lastModified;  // microseconds since the epoch
    nsCString data;        // empty for a directory
  };
  // Keys in order, so a directory and everything beneath it are adjacent.
  using Table = std::map<std::u16string, Record>;

  // The key of a path as it arrives: every spelling of a path gives one.
  nsString KeyOf(const nsAString& aPath) const;
  // Calls `aVisit` (key, record) for every key directly in the directory
  // `aKey`, under the lock held shared.
  template <class Visit>
  nsresult ForEachChild(const nsString& aKey, Visit aVisit);

  Table mEntries;
  nsCOMPtr<nsINetUtil> mNetUtil;
  nsReadWriteLock mLock;
  nsString mMountPoint;
};

#endif
