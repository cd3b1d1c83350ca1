// The storage provider over a directory of the file system. It maps the
// paths below its mount point onto files of that directory, refuses every
// path that would leave it, and hands out file entries for what it finds.
// Its fields are set by Init before the storage manager publishes it and
// only read afterwards, so any number of threads may call it at once.
#ifndef NSWEBSERVERFILEIOPROVIDER_H
#define NSWEBSERVERFILEIOPROVIDER_H

#include <prio.h>

#include <functional>
#include <memory>

#include "io/file/DeletionMarkers.h"
#include "io/file/FileIdentity.h"
#include "io/file/OpenFiles.h"
#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIFileProtocolHandler.h"
#include "nsINetUtil.h"
#include "nsIURI.h"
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

  // The file storage behind `aProvider` when it is one, else null: the
  // interface marks this one class, which has no other implementation.
  static nsWebserverFileIOProvider* FromProvider(nsIWebserverIOProvider* aProvider);

  // The 64-bit information of `aFile` (symbolic links followed) and whether
  // it exists. A missing file answers NS_OK with aExists false and the
  // information of nothing: type other, size -1, both times unset
  // (kUnsetTime). Any other failure answers NS_ERROR_FAILURE with that same
  // information and aExists untouched.
  // With `aIdentity`, which file it is, when it exists.
  static nsresult OpenFileInfo64(nsIFile* aFile, PRFileInfo64& aInfo, bool& aExists,
                                 vemto::webserver::FileIdentity* aIdentity = nullptr);
  // The same for a native path.
  static nsresult NativeFileInfo64(const char* aPath, PRFileInfo64& aInfo, bool& aExists,
                                   vemto::webserver::FileIdentity* aIdentity);
  static constexpr PRTime kUnsetTime = INT64_MIN;

  // Whether the storage holds the path (relative to the mount point): what
  // the entry ConstructEntry makes of it answers by GetExists, and the same
  // failures, without the entry, for lookups that only ask.
  nsresult Holds(const nsAString& aPath, bool& aHolds);

  // The file of a path relative to the mount point. Backslashes count as
  // "/", runs of "/" as one, and every character with a meaning in URLs
  // (even "%") names itself; "." and ".." are resolved in the text, and a
  // result outside the storage's directory is NS_ERROR_FAILURE.
  nsresult CreateIFile(const nsAString& aPath, nsIFile** aFile);
  // The same, with the file's information as OpenFileInfo64 reads it.
  nsresult CreateIFile(const nsAString& aPath, bool& aExists, PRFileInfo64& aInfo, nsIFile** aFile,
                       vemto::webserver::FileIdentity* aIdentity = nullptr);

  // Called for each child of a directory with its file, its information and
  // its name (a directory's ending with "/"); a failure ends the walk.
  using ChildCallback =
      std::function<nsresult(nsIFile* aChild, const PRFileInfo64& aInfo, const nsAString& aName)>;
  nsresult GetChildsHelper(const nsAString& aPath, const ChildCallback& aCallback);
  // Children come in the file system's order; one whose information cannot
  // be read (a dangling symbolic link, a child removed meanwhile) is left
  // out, so it cannot hide the others, and so is a file or directory
  // half-way into or out of place (nsWebserverFileIOEntry::kPartialSuffix).
  static nsresult GetChildsHelper(nsIFile* aDirectory, const ChildCallback& aCallback);

  // Makes the item a lazy listing hands out for one child.
  using ItemMaker = std::function<nsresult(nsIFile* aChild, const PRFileInfo64& aInfo,
                                           const nsAString& aName, nsCOMPtr<nsISupports>& aItem)>;
  // The children of a directory as an enumerator that reads them one at a
  // time as it is asked, so that a listing's memory does not grow with
  // them; a directory that cannot be opened fails here.
  nsresult ListLazily(const nsAString& aPath, ItemMaker aMakeItem, nsISimpleEnumerator** aChildren);

  // Whether the storage's directory may hold deletion markers; null before
  // Init.
  const std::shared_ptr<vemto::webserver::DeletionMarkers>& DeletionMarkers() const {
    return mDeletionMarkers;
  }
  // The descriptors kept for the storages' entries; null before Init.
  const std::shared_ptr<vemto::webserver::OpenFiles>& KeptFiles() const { return mOpenFiles; }

 private:
  ~nsWebserverFileIOProvider() = default;

  // The native path of a relative path, as CreateIFile maps it.
  nsresult NativePathOf(const nsAString& aPath, nsACString& aNative) const;

  nsCString mSpec;  // the directory, as a file: URL
  nsCOMPtr<nsIURI> mSpecURI;
  nsCString mRootPath;  // the directory's native path, without a final "/"
  nsString mMountPoint;
  nsString mMetadataPath;
  nsCOMPtr<nsIFile> mRootDirectory;
  nsCOMPtr<nsIFile> mTemporaryDirectory;
  bool mHasVariants = false;
  nsCOMPtr<nsINetUtil> mNetUtil;
  nsCOMPtr<nsIFileProtocolHandler> mFileHandler;
  std::shared_ptr<vemto::webserver::DeletionMarkers> mDeletionMarkers;
  // Descriptors of the small files the storages served, for their entries.
  std::shared_ptr<vemto::webserver::OpenFiles> mOpenFiles;
};

#endif
