// The file provider's directory listings: the names of a directory's
// children, and their entries.
#include <prerror.h>
#include <prio.h>

#include <memory>

#include "Log4Sequence.h"
#include "io/entry/ChildListings.h"
#include "io/file/NSPRErrorToResult.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "io/nsWebserverFileIOProvider.h"
#include "mozilla/RefPtr.h"

namespace {

// The walk closes its directory however it ends.
struct DirectoryCloser {
  void operator()(PRDir* aDirectory) const { PR_CloseDir(aDirectory); }
};

}  // namespace

nsresult nsWebserverFileIOProvider::GetChildsHelper(const nsAString& aPath,
                                                    const ChildCallback& aCallback) {
  nsCOMPtr<nsIFile> directory;
  nsresult rv = CreateIFile(aPath, getter_AddRefs(directory));
  NS_ENSURE_SUCCESS(rv, rv);
  return GetChildsHelper(directory, aCallback);
}

nsresult nsWebserverFileIOProvider::GetChildsHelper(nsIFile* aDirectory,
                                                    const ChildCallback& aCallback) {
  NS_ENSURE_ARG_POINTER(aDirectory);
  nsAutoCString directoryPath;
  nsresult rv = aDirectory->GetNativePath(directoryPath);
  NS_ENSURE_SUCCESS(rv, rv);
  std::unique_ptr<PRDir, DirectoryCloser> directory(PR_OpenDir(directoryPath.get()));
  if (!directory) return vemto::webserver::NSPRFailureToResult();

  while (PRDirEntry* child = PR_ReadDir(directory.get(), PR_SKIP_BOTH)) {
    // A file half-way into place is not there yet.
    if (StringEndsWith(nsDependentCString(child->name),
                       nsDependentCString(nsWebserverFileIOEntry::kPartialSuffix))) {
      continue;
    }
    nsCOMPtr<nsIFile> file;
    rv = aDirectory->Clone(getter_AddRefs(file));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = file->AppendNative(nsDependentCString(child->name));
    NS_ENSURE_SUCCESS(rv, rv);
    nsAutoCString childPath;
    rv = file->GetNativePath(childPath);
    NS_ENSURE_SUCCESS(rv, rv);
    PRFileInfo64 info;
    if (PR_GetFileInfo64(childPath.get(), &info) != PR_SUCCESS) {
      // A dangling link or a child gone meanwhile: the rest still lists.
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
      LOG4_WARN(logger, "Listing leaves out %s: its information cannot be read (NSPR error %d)",
                childPath.get(), int(PR_GetError()));
      continue;
    }
    nsAutoString name;
    rv = file->GetLeafName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    if (info.type == PR_FILE_DIRECTORY) name.Append(u'/');
    rv = aCallback(file, info, name);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // NSPR's end of the directory is NS_OK; a failed read is its error.
  return vemto::webserver::NSPRErrorToResult();
}

NS_IMETHODIMP nsWebserverFileIOProvider::GetChildEntries(const nsAString& aPath,
                                                         nsISimpleEnumerator** aEntries) {
  return vemto::webserver::ListChildEntries(
      [&](const vemto::webserver::EntrySink& aSink) {
        return GetChildsHelper(
            aPath, [&](nsIFile* aChild, const PRFileInfo64& aInfo, const nsAString& aName) {
              RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
                  mMountPoint + aPath + aName, true, mHasVariants, nullptr, mRootDirectory,
                  mTemporaryDirectory, aChild, aInfo, false, nullptr);
              return aSink(aName, static_cast<nsWebserverIOEntryBase*>(entry));
            });
      },
      aEntries);
}

NS_IMETHODIMP nsWebserverFileIOProvider::GetChilds(const nsAString& aPath,
                                                   nsISimpleEnumerator** aNames) {
  return vemto::webserver::ListChildNames(
      [&](const vemto::webserver::NameSink& aSink) {
        return GetChildsHelper(aPath, [&](nsIFile*, const PRFileInfo64&, const nsAString& aName) {
          return aSink(aName);
        });
      },
      aNames);
}
