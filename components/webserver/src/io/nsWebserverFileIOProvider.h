// The storage provider over a directory of the file system, as far as the
// server core makes it: unconfigured until the storage tree gives it its
// directory, mount point and temporary directory.
#ifndef NSWEBSERVERFILEIOPROVIDER_H
#define NSWEBSERVERFILEIOPROVIDER_H

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIWebserverFileIOProvider.h"
#include "nsIWebserverIOProvider.h"
#include "nsString.h"
#include "nsWeakReference.h"

class nsWebserverFileIOProvider final : public nsIWebserverIOProvider,
                                        public nsIWebserverFileIOProvider,
                                        public nsThreadSafeSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOPROVIDER
  NS_DECL_NSIWEBSERVERFILEIOPROVIDER

  nsWebserverFileIOProvider() = default;

 private:
  ~nsWebserverFileIOProvider() = default;

  nsCString mSpec;  // the directory, as a file: URL
  nsCString mMountPoint;
  nsCString mTemporaryDirectory;
  nsCOMPtr<nsIFile> mRoot;
};

#endif
