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

// {f2b116a9-3747-48fa-8453-0ad54c54ceb0}
#define NS_WEBSERVERFILEIOPROVIDER_CID                                             \
  {                                                                                \
    0xf2b116a9, 0x3747, 0x48fa, { 0x84, 0x53, 0x0a, 0xd5, 0x4c, 0x54, 0xce, 0xb0 } \
  }
#define NS_WEBSERVERFILEIOPROVIDER_CONTRACTID "@vemto/webserver/fileioprovider;1"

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
