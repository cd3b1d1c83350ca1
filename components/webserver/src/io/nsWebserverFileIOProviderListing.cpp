// The file provider's directory listings: the names of a directory's
// children, and their entries.
#include <fcntl.h>
#include <prio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Log4Sequence.h"
#include "io/entry/ChildListings.h"
#include "io/file/FileInfoAt.h"
#include "io/file/NSPRErrorToResult.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "io/nsWebserverFileIOProvider.h"
#include "mozilla/RefPtr.h"
#include "vemto/NSPRErrors.h"

namespace {

// The walk closes its directory however it ends.
struct DirectoryCloser {
  void operator()(PRDir* aDirectory) const { PR_CloseDir(aDirectory); }
};

struct DescriptorCloser {
  void operator()(const int* aDescriptor) const { close(*aDescriptor); }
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
  // The children's information is read relative to the directory.
  const int descriptor = open(directoryPath.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return vemto::NSResultFromErrno(errno);
  const std::unique_ptr<const int, DescriptorCloser> closer(&descriptor);

  while (PRDirEntry* child = PR_ReadDir(directory.get(), PR_SKIP_BOTH)) {
    const nsDependentCString childName(child->name);
    // A file half-way into or out of place is not there.
    if (StringEndsWith(childName, nsDependentCString(nsWebserverFileIOEntry::kPartialSuffix))) {
      continue;
    }
    PRFileInfo64 info;
    if (!vemto::webserver::FileInfoAt(descriptor, child->name, info)) {
      const int error = errno;
      // Any other failure (a child the server may not look at, a failing
      // disk) leaves the listing incomplete: the listing fails with it.
      if (error != ENOENT && error != ELOOP) return vemto::NSResultFromErrno(error);
      // A dangling link, a loop of links or a child gone meanwhile names
      // nothing that could be served: the rest still lists.
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
      LOG4_WARN(logger, "Listing leaves out %s/%s: its information cannot be read (%s)",
                directoryPath.get(), child->name, strerror(error));
      continue;
    }
    nsCOMPtr<nsIFile> file;
    rv = aDirectory->Clone(getter_AddRefs(file));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = file->AppendNative(childName);
    NS_ENSURE_SUCCESS(rv, rv);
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
