// The storage provider over a directory of the file system, as far as the
// server core makes it: unconfigured until the storage tree gives it its
// directory, mount point and temporary directory.
#ifndef NSWEBSERVERFILEIOPROVIDER_H
#define NSWEBSERVERFILEIOPROVIDER_H

#include <prio.h>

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

  // The 64-bit information of `aFile` (symbolic links followed) and whether
  // it exists. A missing file answers NS_OK with aExists false and the
  // information of nothing: type other, size -1, both times unset
  // (kUnsetTime). Any other failure answers NS_ERROR_FAILURE with that same
  // information and aExists untouched.
  static nsresult OpenFileInfo64(nsIFile* aFile, PRFileInfo64& aInfo, bool& aExists);
  static constexpr PRTime kUnsetTime = INT64_MIN;

 private:
  ~nsWebserverFileIOProvider() = default;

  nsCString mSpec;  // the directory, as a file: URL
  nsCString mMountPoint;
  nsCString mTemporaryDirectory;
  nsCOMPtr<nsIFile> mRoot;
};

#endif
