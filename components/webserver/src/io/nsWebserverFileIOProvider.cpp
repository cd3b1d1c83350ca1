/*
 * Turns a file: URL into a root directory and maps relative paths to native paths beneath it. Init
 * has to run first, because the mapping starts from the root path it stores. NativePathOf does the
 * mapping as pure text work; both CreateIFile overloads and Holds call it before they build a file
 * object or read file information. ConstructEntry adds the mount point, the delegate and the
 * shared descriptor cache to that result and hands out an entry, even for a path where no file
 * exists.
 */
#include "io/nsWebserverFileIOProvider.h"

#include <algorithm>
#include <string_view>

#include "Log4Sequence.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "mozilla/RefPtr.h"
#include "nsIIOService.h"
#include "nsLocalFile.h"
#include "nsServiceManagerUtils.h"

namespace {

// Used only when Init has to make the root directory; an existing one keeps its mode.
constexpr uint32_t kRootPermissions = 0755;

// Whether the relative path holds nothing but names split by "/", a final
// "/" aside: no empty name, ".", "..", "\\" or NUL that mapping must undo.
bool NamesOnly(std::string_view aPath) {
  // The loop runs one step past the last character, so the final name is checked like the others.
  // An empty name passes only there: "a/b/" and "" are accepted, while "a//b" stops at its second
  // slash.
  size_t start = 0;
  for (size_t at = 0; at <= aPath.size(); ++at) {
    if (at < aPath.size() && aPath[at] != '/') {
      if (aPath[at] == '\\' || aPath[at] == '\0') return false;
      continue;
    }
    const std::string_view name = aPath.substr(start, at - start);
    if ((name.empty() && at < aPath.size()) || name == "." || name == "..") return false;
    start = at + 1;
  }
  return true;
}

}  // namespace

NS_IMPL_ADDREF(nsWebserverFileIOProvider)
NS_IMPL_RELEASE(nsWebserverFileIOProvider)
NS_IMPL_QUERY_INTERFACE(nsWebserverFileIOProvider, nsIWebserverIOProvider,
                        nsIWebserverFileIOProvider, nsISupportsWeakReference)

NS_IMETHODIMP nsWebserverFileIOProvider::Init(nsIFile* aTemporaryDirectory, const nsACString& aSpec,
                                              const nsAString& aMountPoint,
                                              const nsAString& aMetadataPath, bool aHasVariants,
                                              bool /*aWatching*/) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIIOService> ioService = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mNetUtil = do_QueryInterface(ioService, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  mSpec = aSpec;
  rv = ioService->NewURI(mSpec, nullptr, nullptr, getter_AddRefs(mSpecURI));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIProtocolHandler> handler;
  rv = ioService->GetProtocolHandler("file", getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  mFileHandler = do_QueryInterface(handler, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = mFileHandler->GetFileFromURLSpec(mSpec, getter_AddRefs(mRootDirectory));
  if (NS_FAILED(rv)) return rv;
  rv = mRootDirectory->GetNativePath(mRootPath);
  if (NS_FAILED(rv)) return rv;
  // Named without a final "/": each name below it adds one.
  while (mRootPath.Length() > 1 && mRootPath.Last() == '/')
    mRootPath.SetLength(mRootPath.Length() - 1);
  // Done after the trimming above, so a spec with a final slash and one without ask for the same
  // directory string.
  mDeletionMarkers = vemto::webserver::DeletionMarkers::ForDirectory(mRootPath);
  mOpenFiles = vemto::webserver::OpenFiles::Shared();

  mTemporaryDirectory = aTemporaryDirectory;
  mMountPoint = aMountPoint;
  // Kept unchecked: a path that leaves the root does not fail Init but the later
  // GetMetadataDatabase call.
  mMetadataPath = aMetadataPath;

  nsCOMPtr<nsIFile> root;
  rv = mFileHandler->GetFileFromURLSpec(mSpec, getter_AddRefs(root));
  if (NS_FAILED(rv)) return rv;
  bool exists = false;
  rv = root->Exists(&exists);
  if (NS_FAILED(rv)) return rv;
  // A storage that cannot be made shows as failing lookups, not here.
  if (!exists) (void)root->Create(nsIFile::DIRECTORY_TYPE, kRootPermissions);

  mHasVariants = aHasVariants;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOProvider::GetTemporaryDirectory(nsIFile** aDirectory) {
  NS_ENSURE_ARG_POINTER(aDirectory);
  // The temporary takes its own reference and passes it to the caller, so the member keeps its
  // directory; an unset directory comes out as null with NS_OK.
  nsCOMPtr<nsIFile>(mTemporaryDirectory).forget(aDirectory);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOProvider::GetSpec(nsACString& aSpec) {
  aSpec = mSpec;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOProvider::GetMountPoint(nsAString& aMountPoint) {
  aMountPoint = mMountPoint;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOProvider::GetMetadataDatabase(nsIFile** aDatabase) {
  NS_ENSURE_ARG_POINTER(aDatabase);
  *aDatabase = nullptr;
  // No configured path is a normal state: the caller gets NS_OK and a null file.
  if (mMetadataPath.IsEmpty()) return NS_OK;
  // Under the storage's own directory, confined like any other path.
  return CreateIFile(mMetadataPath, aDatabase);
}

// Changes no field, so the mapping and lookups still work after it.
NS_IMETHODIMP nsWebserverFileIOProvider::Umount() { return NS_OK; }

nsresult nsWebserverFileIOProvider::NativePathOf(const nsAString& aPath,
                                                 nsACString& aNative) const {
  NS_ENSURE_TRUE(!mRootPath.IsEmpty(), NS_ERROR_NOT_INITIALIZED);
  // Mapped by its text alone, without a URL on the way: the path is
  // relative, so one that begins at the top of the file system is refused.
  NS_ENSURE_TRUE(aPath.IsEmpty() || (aPath.First() != u'/' && aPath.First() != u'\\'),
                 NS_ERROR_FAILURE);
  const NS_ConvertUTF16toUTF8 path(aPath);
  aNative.Assign(mRootPath);
  const uint32_t rootLength = aNative.Length();
  // Names are looked at in place: a substring object would copy each one.
  const std::string_view rest(path.BeginReading(), path.Length());
  if (NamesOnly(rest)) {
    // Joined whole: a deep path is appended once, not name by name.
    const std::string_view names = rest.ends_with('/') ? rest.substr(0, rest.size() - 1) : rest;
    // An empty path names the root itself, so no slash is added to it.
    if (!names.empty()) {
      aNative.Append('/');
      aNative.Append(names.data(), uint32_t(names.size()));
    }
    return NS_OK;
  }
  // The slow path for text that needs resolving. With the root "/srv/www", "a/./b\..\c" grows to
  // "/srv/www/a/b", drops back to "/srv/www/a" and ends as "/srv/www/a/c". Since only text is
  // resolved, "link/.." is the directory that holds the link, wherever the link points.
  size_t cursor = 0;
  while (cursor < rest.size()) {
    const size_t stop = std::min(rest.find_first_of("/\\", cursor), rest.size());
    const std::string_view part = rest.substr(cursor, stop - cursor);
    cursor = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Up one name, never above the storage's directory.
      NS_ENSURE_TRUE(aNative.Length() > rootLength, NS_ERROR_FAILURE);
      // Each name was appended with exactly one slash before it, so cutting at the last slash
      // removes one whole name. The length check above keeps the cut from reaching into the root's
      // own path.
      aNative.SetLength(uint32_t(aNative.RFindChar('/')));
      continue;
    }
    // The native path is later passed on as a C string, which would end at the NUL and name a
    // different file.
    NS_ENSURE_TRUE(part.find('\0') == std::string_view::npos, NS_ERROR_FAILURE);
    aNative.Append('/');
    aNative.Append(part.data(), uint32_t(part.size()));
  }
  return NS_OK;
}

nsresult nsWebserverFileIOProvider::CreateIFile(const nsAString& aPath, nsIFile** aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  nsAutoCString native;
  nsresult rv = NativePathOf(aPath, native);
  NS_ENSURE_SUCCESS(rv, rv);
  // The disk is not consulted here, so a path without a file still yields a file object.
  return NS_NewNativeLocalFile(native, false, aFile);
}

nsresult nsWebserverFileIOProvider::CreateIFile(const nsAString& aPath, bool& aExists,
                                                PRFileInfo64& aInfo, nsIFile** aFile,
                                                vemto::webserver::FileIdentity* aIdentity) {
  NS_ENSURE_ARG_POINTER(aFile);
  nsAutoCString native;
  nsresult rv = NativePathOf(aPath, native);
  NS_ENSURE_SUCCESS(rv, rv);
  // A missing file is no failure: aExists becomes false and the file object is still made.
  // Information and object come from the same native string, so both describe one path.
  rv = NativeFileInfo64(native.get(), aInfo, aExists, aIdentity);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_NewNativeLocalFile(native, false, aFile);
}

nsWebserverFileIOProvider* nsWebserverFileIOProvider::FromProvider(
    nsIWebserverIOProvider* aProvider) {
  nsCOMPtr<nsIWebserverFileIOProvider> file = do_QueryInterface(aProvider);
  // A null provider, or one of another kind, leaves the pointer null, and the cast keeps it null.
  // The result is not addref'd, so the caller must keep aProvider alive while using it.
  return static_cast<nsWebserverFileIOProvider*>(file.get());
}

nsresult nsWebserverFileIOProvider::Holds(const nsAString& aPath, bool& aHolds) {
  nsAutoCString native;
  nsresult rv = NativePathOf(aPath, native);
  NS_ENSURE_SUCCESS(rv, rv);
  PRFileInfo64 info;
  // The information is read only to learn whether the file exists, then dropped; aHolds is
  // meaningful only when the result is a success.
  return NativeFileInfo64(native.get(), info, aHolds, nullptr);
}

NS_IMETHODIMP nsWebserverFileIOProvider::ConstructEntry(const nsAString& aPath, bool aWritable,
                                                        nsIWebserverIOEntry* aDelegate,
                                                        nsIWebserverIOEntry* aDeletedMarker,
                                                        nsIWebserverIOEntry** aEntry) {
  NS_ENSURE_ARG_POINTER(aEntry);
  bool exists = false;
  PRFileInfo64 info;
  vemto::webserver::FileIdentity identity;
  nsCOMPtr<nsIFile> file;
  nsresult rv = CreateIFile(aPath, exists, info, getter_AddRefs(file), &identity);
  NS_ENSURE_SUCCESS(rv, rv);
  // The entry's path is the mount point and aPath joined as given, not the resolved form: with the
  // mount point "/docs/" and "a/../b" it is "/docs/a/../b", while the file is "b" under the root.
  RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
      mMountPoint + aPath, exists, mHasVariants, aDelegate, mRootDirectory, mTemporaryDirectory,
      file, info, aWritable, aDeletedMarker);
  // The identity is filled in only for an existing file, so a missing one passes null instead of
  // an unset value.
  entry->HoldContentOnRead(mOpenFiles, exists ? &identity : nullptr);
  *aEntry = static_cast<nsWebserverIOEntryBase*>(entry.forget().take());
  return NS_OK;
}
