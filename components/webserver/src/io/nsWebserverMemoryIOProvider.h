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

// {c961bb4b-e743-40f8-8cba-284e02a79220}: the same value as its interface's.
#define NS_WEBSERVERMEMORYIOPROVIDER_CID                                           \
  {                                                                                \
    0xc961bb4b, 0xe743, 0x40f8, { 0x8c, 0xba, 0x28, 0x4e, 0x02, 0xa7, 0x92, 0x20 } \
  }
#define NS_WEBSERVERMEMORYIOPROVIDER_CONTRACTID "@vemto/webserver/memoryioprovider;1"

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
  nsCString mMountPoint;
  nsCOMPtr<nsINetUtil> mNetUtil;
};

#endif
