#include "io/nsWebserverFileIOProvider.h"

#include "Log4Sequence.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "mozilla/RefPtr.h"
#include "nsIIOService.h"
#include "nsServiceManagerUtils.h"

namespace {

constexpr uint32_t kRootPermissions = 0755;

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

  mTemporaryDirectory = aTemporaryDirectory;
  mMountPoint = aMountPoint;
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
  if (mMetadataPath.IsEmpty()) return NS_OK;
  // Under the storage's own directory, confined like any other path.
  return CreateIFile(mMetadataPath, aDatabase);
}

NS_IMETHODIMP nsWebserverFileIOProvider::Umount() { return NS_OK; }

nsresult nsWebserverFileIOProvider::CreateIFile(const nsAString& aPath, nsIFile** aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  NS_ENSURE_TRUE(mNetUtil && mSpecURI && mFileHandler, NS_ERROR_NOT_INITIALIZED);
  nsAutoCString path;
  CopyUTF16toUTF8(aPath, path);
  path.ReplaceChar('\\', '/');
  int32_t doubled = 0;
  while ((doubled = path.Find("//", false, doubled)) >= 0) path.Cut(doubled, 1);

  // Every character that means something in a URL, "%" first of all,
  // stands for itself: "%2e%2e" is a name, never "..".
  nsAutoCString escaped;
  nsresult rv = mNetUtil->EscapeString(path, nsINetUtil::ESCAPE_URL_PATH, escaped);
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString spec;
  rv = mSpecURI->Resolve(escaped, spec);
  NS_ENSURE_SUCCESS(rv, rv);
  // Past the storage's URL the next character must start a new name: a
  // storage URL without its final "/" must not let a sibling directory
  // ("www2" beside "www") pass.
  const bool inside =
      StringBeginsWith(spec, mSpec) && (spec.Length() == mSpec.Length() || mSpec.Last() == '/' ||
                                        spec.CharAt(mSpec.Length()) == '/');
  NS_ENSURE_TRUE(inside, NS_ERROR_FAILURE);
  rv = mFileHandler->GetFileFromURLSpec(spec, aFile);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsWebserverFileIOProvider::CreateIFile(const nsAString& aPath, bool& aExists,
                                                PRFileInfo64& aInfo, nsIFile** aFile) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = CreateIFile(aPath, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OpenFileInfo64(file, aInfo, aExists);
  NS_ENSURE_SUCCESS(rv, rv);
  file.forget(aFile);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOProvider::ConstructEntry(const nsAString& aPath, bool aWritable,
                                                        nsIWebserverIOEntry* aDelegate,
                                                        nsIWebserverIOEntry* aDeletedMarker,
                                                        nsIWebserverIOEntry** aEntry) {
  NS_ENSURE_ARG_POINTER(aEntry);
  bool exists = false;
  PRFileInfo64 info;
  nsCOMPtr<nsIFile> file;
  nsresult rv = CreateIFile(aPath, exists, info, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
      mMountPoint + aPath, exists, mHasVariants, aDelegate, mRootDirectory, mTemporaryDirectory,
      file, info, aWritable, aDeletedMarker);
  entry->HoldContentOnRead();
  *aEntry = static_cast<nsWebserverIOEntryBase*>(entry.forget().take());
  return NS_OK;
}
