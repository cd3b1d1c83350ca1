// The file provider's directory listings: the names of a directory's
// children, and their entries.
#include <fcntl.h>
#include <prio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Log4Sequence.h"
#include "io/entry/LazyChildren.h"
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

// A directory read one child at a time: what is held does not grow with
// the number of children.
class DirectoryReader {
 public:
  nsresult Open(nsIFile* aDirectory) {
    NS_ENSURE_ARG_POINTER(aDirectory);
    mDirectoryFile = aDirectory;
    nsresult rv = aDirectory->GetNativePath(mPath);
    NS_ENSURE_SUCCESS(rv, rv);
    mDirectory.reset(PR_OpenDir(mPath.get()));
    if (!mDirectory) return vemto::webserver::NSPRFailureToResult();
    // The children's information is read relative to the directory.
    mDescriptor = open(mPath.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mDescriptor < 0) return vemto::NSResultFromErrno(errno);
    return NS_OK;
  }

  ~DirectoryReader() {
    if (mDescriptor >= 0) close(mDescriptor);
  }

  // Hands the next child to the callback; `aEnded` at the end.
  nsresult Next(const nsWebserverFileIOProvider::ChildCallback& aCallback, bool& aEnded);

 private:
  nsCOMPtr<nsIFile> mDirectoryFile;
  nsAutoCString mPath;
  std::unique_ptr<PRDir, DirectoryCloser> mDirectory;
  int mDescriptor = -1;
};

nsresult DirectoryReader::Next(const nsWebserverFileIOProvider::ChildCallback& aCallback,
                               bool& aEnded) {
  aEnded = false;
  while (PRDirEntry* child = PR_ReadDir(mDirectory.get(), PR_SKIP_BOTH)) {
    const nsDependentCString childName(child->name);
    // A file half-way into or out of place is not there.
    if (StringEndsWith(childName, nsDependentCString(nsWebserverFileIOEntry::kPartialSuffix))) {
      continue;
    }
    PRFileInfo64 info;
    if (!vemto::webserver::FileInfoAt(mDescriptor, child->name, info)) {
      const int error = errno;
      // Any other failure (a child the server may not look at, a failing
      // disk) leaves the listing incomplete: the listing fails with it.
      if (error != ENOENT && error != ELOOP) return vemto::NSResultFromErrno(error);
      // A dangling link, a loop of links or a child gone meanwhile names
      // nothing that could be served: the rest still lists.
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
      LOG4_WARN(logger, "Listing leaves out %s/%s: its information cannot be read (%s)",
                mPath.get(), child->name, strerror(error));
      continue;
    }
    nsCOMPtr<nsIFile> file;
    nsresult rv = mDirectoryFile->Clone(getter_AddRefs(file));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = file->AppendNative(childName);
    NS_ENSURE_SUCCESS(rv, rv);
    nsAutoString name;
    rv = file->GetLeafName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    if (info.type == PR_FILE_DIRECTORY) name.Append(u'/');
    return aCallback(file, info, name);
  }
  aEnded = true;
  // NSPR's end of the directory is NS_OK; a failed read is its error.
  return vemto::webserver::NSPRErrorToResult();
}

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
  DirectoryReader reader;
  nsresult rv = reader.Open(aDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  for (bool ended = false; !ended;) {
    rv = reader.Next(aCallback, ended);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOProvider::GetChildEntries(const nsAString& aPath,
                                                         nsISimpleEnumerator** aEntries) {
  return ListLazily(
      aPath,
      [self = RefPtr<nsWebserverFileIOProvider>(this), path = nsString(aPath)](
          nsIFile* aChild, const PRFileInfo64& aInfo, const nsAString& aName,
          nsCOMPtr<nsISupports>& aItem) {
        RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
            self->mMountPoint + path + aName, true, self->mHasVariants, nullptr,
            self->mRootDirectory, self->mTemporaryDirectory, aChild, aInfo, false, nullptr);
        return vemto::webserver::EntryItem(aName, static_cast<nsWebserverIOEntryBase*>(entry),
                                           aItem);
      },
      aEntries);
}

NS_IMETHODIMP nsWebserverFileIOProvider::GetChilds(const nsAString& aPath,
                                                   nsISimpleEnumerator** aNames) {
  return ListLazily(
      aPath,
      [](nsIFile*, const PRFileInfo64&, const nsAString& aName, nsCOMPtr<nsISupports>& aItem) {
        return vemto::webserver::NameItem(aName, aItem);
      },
      aNames);
}

nsresult nsWebserverFileIOProvider::ListLazily(const nsAString& aPath, ItemMaker aMakeItem,
                                               nsISimpleEnumerator** aChildren) {
  NS_ENSURE_ARG_POINTER(aChildren);
  nsCOMPtr<nsIFile> directory;
  nsresult rv = CreateIFile(aPath, getter_AddRefs(directory));
  NS_ENSURE_SUCCESS(rv, rv);
  // Opened here, so that a directory that cannot be read fails the call
  // rather than its first child.
  auto reader = std::make_shared<DirectoryReader>();
  rv = reader->Open(directory);
  NS_ENSURE_SUCCESS(rv, rv);
  return vemto::webserver::NewLazyChildren(
      [reader, makeItem = std::move(aMakeItem)](nsCOMPtr<nsISupports>& aNext) {
        bool ended = false;
        return reader->Next(
            [&](nsIFile* aChild, const PRFileInfo64& aInfo, const nsAString& aName) {
              return makeItem(aChild, aInfo, aName, aNext);
            },
            ended);
      },
      aChildren);
}
