// The storage provider that serves small documents from memory, as far as
// the server core makes it: an empty table that knows the IO service. The
// table's operations come with the storage tree.
#ifndef NSWEBSERVERMEMORYIOPROVIDER_H
#define NSWEBSERVERMEMORYIOPROVIDER_H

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

  // Takes the IO service, which the provider needs to make its entries' URIs.
  nsresult Init();

 private:
  ~nsWebserverMemoryIOProvider() = default;

  nsReadWriteLock mLock;
  nsString mMountPoint;
  nsCOMPtr<nsINetUtil> mNetUtil;
};

#endif
