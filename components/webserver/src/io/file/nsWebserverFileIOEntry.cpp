/*
 * Answers what a storage's file or directory is and hands out its bytes, from a snapshot that is
 * read again only once it is marked stale. Getters about the content go through DescribeContent,
 * which refreshes the snapshot, then takes or opens a shared descriptor, so that size, times, tag
 * and input agree on one file. Getters that need no content stop at Refresh or at the stored
 * flags. Copies, variants and kept destinations are new entries over shared file objects, each
 * with its own snapshot and its own hold on the content.
 */
#include "io/file/nsWebserverFileIOEntry.h"

#include <private/pprio.h>
#include <sys/stat.h>

#include "Log4Sequence.h"
#include "io/entry/EntityTag.h"
#include "io/file/FileInfoAt.h"
#include "io/file/nsWindowedFileInputStream.h"
#include "io/nsWebserverFileIOProvider.h"
#include "mozilla/RefPtr.h"

using vemto::webserver::FileIdentity;
using vemto::webserver::OpenFiles;

namespace {

// PRTime counts microseconds, while the entry's times are answered in milliseconds.
constexpr int64_t kMicrosecondsPerMillisecond = 1000;

// An entry is handed out through its base's interface pointer, which is
// the one that QueryInterface answers for nsIWebserverIOEntry.
void HandOut(RefPtr<nsWebserverFileIOEntry>& aEntry, nsIWebserverIOEntry** aResult) {
  *aResult = static_cast<nsWebserverIOEntryBase*>(aEntry.forget().take());
}

}  // namespace

// Reads nothing: aInfo is taken as current, and mIdentity stays unset until a caller or a later
// read supplies it.
nsWebserverFileIOEntry::nsWebserverFileIOEntry(const nsAString& aPath, bool aExists,
                                               bool aHasVariants, nsIWebserverIOEntry* aDelegate,
                                               nsIFile* aBaseDirectory,
                                               nsIFile* aTemporaryDirectory, nsIFile* aFile,
                                               const PRFileInfo64& aInfo, bool aWritable,
                                               nsIWebserverIOEntry* aDeletedMarker)
    : nsWebserverIOEntryBase(aPath, aExists, aDelegate),
      mBaseDirectory(aBaseDirectory),
      mTemporaryDirectory(aTemporaryDirectory),
      mFile(aFile),
      mHasVariants(aHasVariants),
      mWritable(aWritable),
      mInfo(aInfo),
      mDeletedMarker(aDeletedMarker) {}

nsWebserverFileIOEntry::~nsWebserverFileIOEntry() { ReleaseContent(); }

already_AddRefed<nsWebserverFileIOEntry> nsWebserverFileIOEntry::OverStagingFile(
    const nsAString& aPath, nsIFile* aTemporaryDirectory, nsIFile* aFile) {
  // The staging directory stands in as the storage's directory too, as the file lies there and not
  // yet at its destination. The entry has no marker, variants or kept descriptor, and it is
  // writable.
  RefPtr<nsWebserverFileIOEntry> entry = FromDestination(
      aPath, {aTemporaryDirectory, aTemporaryDirectory, aFile, nullptr, false, true, nullptr});
  entry->mExists = true;  // made with its file
  return entry.forget();
}

std::optional<nsWebserverFileIOEntry::Destination> nsWebserverFileIOEntry::AsDestination(
    nsIWebserverIOEntry* aEntry) {
  if (!aEntry) return std::nullopt;
  // A change lands at the end of the chain of delegates (a missing path's
  // entry, a storage that hands its writes on): that end is what is kept.
  nsCOMPtr<nsIWebserverIOEntry> resolved;
  RefPtr<nsWebserverFileIOEntry> entry;
  // Parents still to be made and a directory shown below are state that Destination has no field
  // for. Such an entry is refused here, so that the caller keeps the entry itself and loses
  // neither.
  if (NS_FAILED(ResolveDestination(aEntry, resolved, entry)) || !entry ||
      !entry->mParentsToMake.empty() || entry->mShownBelow) {
    return std::nullopt;
  }
  std::shared_ptr<const Destination::KeptFile> kept;
  // Both halves are needed to find the descriptor again: the storage's cache must still live, and
  // the file's identity must be known. Otherwise kept stays null, which costs no allocation.
  if (!entry->mOpenFiles.expired() && entry->mIdentity) {
    kept = std::make_shared<const Destination::KeptFile>(
        Destination::KeptFile{entry->mOpenFiles, *entry->mIdentity});
  }
  return Destination{entry->mBaseDirectory, entry->mTemporaryDirectory, entry->mFile,
                     entry->mDeletedMarker, entry->mHasVariants,        entry->mWritable,
                     std::move(kept)};
}

already_AddRefed<nsWebserverFileIOEntry> nsWebserverFileIOEntry::FromDestination(
    const nsAString& aPath, const Destination& aKept) {
  // Placeholder values only: the stale flag set below makes the first getter that refreshes
  // replace them. If that read fails, the entry still counts as not existing, so the size of -1 is
  // not answered as a size.
  PRFileInfo64 info{};
  info.type = PR_FILE_FILE;
  info.size = -1;
  info.creationTime = nsWebserverFileIOProvider::kUnsetTime;
  info.modifyTime = nsWebserverFileIOProvider::kUnsetTime;
  RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
      aPath, false, aKept.hasVariants, nullptr, aKept.baseDirectory, aKept.temporaryDirectory,
      aKept.file, info, aKept.writable, aKept.deletedMarker);
  entry->mInfoStale = true;
  if (aKept.kept) {
    entry->mOpenFiles = aKept.kept->files;
    entry->mIdentity = aKept.kept->identity;
  }
  return entry.forget();
}

// Both bases count through the one counter of nsWebserverIOEntryBase, so a reference taken through
// either interface keeps the whole object alive.
NS_IMPL_ADDREF_INHERITED(nsWebserverFileIOEntry, nsWebserverIOEntryBase)
NS_IMPL_RELEASE_INHERITED(nsWebserverFileIOEntry, nsWebserverIOEntryBase)

NS_IMETHODIMP nsWebserverFileIOEntry::QueryInterface(const nsIID& aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The base does not answer for this interface, so it is matched here first; every other id goes
  // to the base, which keeps one pointer for nsIWebserverIOEntry although the class inherits that
  // interface twice.
  if (aIID.Equals(NS_GET_IID(nsIWebserverFileIOEntry))) {
    AddRef();
    *aResult = static_cast<nsIWebserverFileIOEntry*>(this);
    return NS_OK;
  }
  return nsWebserverIOEntryBase::QueryInterface(aIID, aResult);
}

// Shares the file objects but not mContent: the new entry finds or opens its own descriptor when
// first described. The path stays mPath even when aFile is a variant with a longer name.
already_AddRefed<nsWebserverFileIOEntry> nsWebserverFileIOEntry::MakeSibling(
    nsIFile* aFile, const PRFileInfo64& aInfo, bool aExists,
    const std::optional<FileIdentity>& aIdentity) const {
  RefPtr<nsWebserverFileIOEntry> entry =
      new nsWebserverFileIOEntry(mPath, aExists, mHasVariants, mDelegate, mBaseDirectory,
                                 mTemporaryDirectory, aFile, aInfo, mWritable, mDeletedMarker);
  entry->mHoldsContent = mHoldsContent;
  entry->mOpenFiles = mOpenFiles;
  entry->mIdentity = aIdentity;
  return entry.forget();
}

// Only arms the holding; nothing is opened until DescribeContent runs. A null identity leaves the
// known one as it is.
void nsWebserverFileIOEntry::HoldContentOnRead(const std::shared_ptr<OpenFiles>& aOpenFiles,
                                               const FileIdentity* aIdentity) {
  mHoldsContent = true;
  mOpenFiles = aOpenFiles;
  if (aIdentity) mIdentity = *aIdentity;
}

void nsWebserverFileIOEntry::ReleaseContent() {
  mContent = nullptr;
  // The failure goes together with the descriptor, so that the next description tries to open the
  // file again.
  mContentFailure = NS_OK;
}

void nsWebserverFileIOEntry::DescribeContent() {
  Refresh();
  // A remembered failure also stops here: the open is not retried before a refresh, and GetInput
  // keeps answering the same error.
  if (!mHoldsContent || mContent || NS_FAILED(mContentFailure) || !mExists ||
      mInfo.type != PR_FILE_FILE)
    return;
  // The storage may be gone already; locking keeps its cache alive until this method ends, or
  // gives null and the file is simply opened without it.
  const std::shared_ptr<OpenFiles> openFiles = mOpenFiles.lock();
  // The information was read from the very file the kept descriptor reads,
  // as the identity says: nothing to open, nothing to read again.
  if (openFiles && mIdentity) {
    mContent = openFiles->Find(*mIdentity);
    if (mContent) return;
  }
  PRFileDesc* fd = nullptr;
  const nsresult rv = mFile->OpenNSPRFileDesc(PR_RDONLY, 0, &fd);
  if (NS_FAILED(rv) || !fd) {
    mContentFailure = NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    return;
  }
  struct stat status {};
  // The descriptor is asked, not the path, since another file may have taken the name after the
  // snapshot was read. Anything but a regular file is closed unheld with no failure noted, and
  // GetInput then falls back to opening by path.
  if (fstat(PR_FileDesc2NativeHandle(fd), &status) != 0 || !S_ISREG(status.st_mode)) {
    PR_Close(fd);
    return;
  }
  // The shared object has the descriptor from here on, so no later step closes it. Snapshot and
  // identity are both replaced from the same fstat result before Keep files the descriptor under
  // them; mixing two reads could pair one file's size with another's bytes.
  mContent = nsWindowedFileStream::Share(fd);
  vemto::webserver::FileInfoOf(status, mInfo);
  mIdentity = FileIdentity::Of(status);
  if (openFiles) openFiles->Keep(*mIdentity, mInfo.size, mContent);
}

void nsWebserverFileIOEntry::Refresh() {
  if (!mInfoStale) return;
  // Let go before the read, so even a failed read leaves no descriptor of the outdated file
  // behind.
  ReleaseContent();
  PRFileInfo64 info;
  bool exists = mExists;
  FileIdentity identity;
  // The read fills locals, so a failure cannot leave the snapshot half overwritten; the stale flag
  // stays set.
  if (NS_FAILED(nsWebserverFileIOProvider::OpenFileInfo64(mFile, info, exists, &identity))) return;
  mInfo = info;
  mExists = exists;
  // A missing file gets no identity at all, as a default-constructed one would look like a known
  // file to the cache and to GetETag.
  mIdentity = exists ? std::optional<FileIdentity>(identity) : std::nullopt;
  mInfoStale = false;
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetTemporaryDirectory(nsIFile** aDirectory) {
  NS_ENSURE_ARG_POINTER(aDirectory);
  // A staged write has to lie in the storage that will take it, which is the delegate's when there
  // is one.
  if (mDelegate) return mDelegate->GetTemporaryDirectory(aDirectory);
  nsCOMPtr<nsIFile>(mTemporaryDirectory).forget(aDirectory);
  return NS_OK;
}

// The interface macro declares all its methods for this class, overriding them for both bases at
// once; those with nothing file-specific to add pass straight to the base, here and below.
NS_IMETHODIMP nsWebserverFileIOEntry::GetDelegateEntry(nsIWebserverIOEntry** aDelegate) {
  return nsWebserverIOEntryBase::GetDelegateEntry(aDelegate);
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetTypeId(uint64_t* aId) {
  NS_ENSURE_ARG_POINTER(aId);
  *aId = kTypeId;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetExists(bool* aExists) {
  return nsWebserverIOEntryBase::GetExists(aExists);
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetSize(uint64_t* aSize) {
  NS_ENSURE_ARG_POINTER(aSize);
  DescribeContent();
  if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
  // An unknown size is negative, and the cast would turn -1 into 18446744073709551615.
  if (mInfo.size < 0) return NS_ERROR_FAILURE;
  *aSize = uint64_t(mInfo.size);
  return NS_OK;
}

namespace {

// An unset time is refused before the division, which would make it look like a real one. For
// example, 1500 gives 1 and -1500 gives -1, not -2.
nsresult MillisecondsOf(PRTime aMicroseconds, int64_t* aTime) {
  if (aMicroseconds == nsWebserverFileIOProvider::kUnsetTime) return NS_ERROR_FAILURE;
  *aTime = aMicroseconds / kMicrosecondsPerMillisecond;  // toward zero, before 1970 too
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP nsWebserverFileIOEntry::GetLastModifiedTime(int64_t* aTime) {
  NS_ENSURE_ARG_POINTER(aTime);
  DescribeContent();
  if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
  return MillisecondsOf(mInfo.modifyTime, aTime);
}

NS_IMETHODIMP nsWebserverFileIOEntry::SetLastModifiedTime(int64_t aTime) {
  nsresult rv = CheckConfined();
  if (NS_FAILED(rv)) return rv;
  rv = mFile->SetLastModifiedTime(aTime);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only after success: a refused change leaves the snapshot and the held file as they were.
  mInfoStale = true;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetCreationTime(int64_t* aTime) {
  NS_ENSURE_ARG_POINTER(aTime);
  DescribeContent();
  if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
  return MillisecondsOf(mInfo.creationTime, aTime);
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetIsDirectory(bool* aIsDirectory) {
  NS_ENSURE_ARG_POINTER(aIsDirectory);
  // The type needs no open file, so Refresh is enough and no descriptor is spent on a directory
  // check.
  Refresh();
  if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
  *aIsDirectory = mInfo.type == PR_FILE_DIRECTORY;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetETag(nsACString& aETag) {
  DescribeContent();
  if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
  if (mInfo.size < 0 || mInfo.modifyTime == nsWebserverFileIOProvider::kUnsetTime) {
    return NS_ERROR_FAILURE;
  }
  // A listing's child is described without its identity: read it now, with
  // the size it goes with.
  if (!mIdentity) {
    // Marking the snapshot stale is what makes Refresh read at all. The file may have vanished by
    // now, and a failed read leaves the identity unset, so both are checked again.
    mInfoStale = true;
    Refresh();
    if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
    if (!mIdentity || mInfo.size < 0) return NS_ERROR_FAILURE;
  }
  vemto::webserver::FormatFileTag(*mIdentity, uint64_t(mInfo.size), aETag);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetId(nsACString& aId) {
  return nsWebserverIOEntryBase::GetId(aId);
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetOwner(nsACString& aOwner) {
  return nsWebserverIOEntryBase::GetOwner(aOwner);
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetPath(nsAString& aPath) {
  return nsWebserverIOEntryBase::GetPath(aPath);
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetInput(nsIInputStream** aStream) {
  NS_ENSURE_ARG_POINTER(aStream);
  DescribeContent();
  // Said before any answer is begun: the reader must not promise bytes
  // that it cannot deliver.
  if (NS_FAILED(mContentFailure)) return mContentFailure;
  if (mContent) {
    // The held descriptor itself: the stream reads at its own positions,
    // and the file it describes is the one whose bytes go out.
    return nsWindowedFileInputStream::Create(mFile, mContent, uint64_t(mInfo.size), aStream);
  }
  // Nothing is opened yet: a missing file shows as the first read's failure.
  RefPtr<nsWindowedFileInputStream> stream = new nsWindowedFileInputStream(mFile);
  stream.forget(aStream);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetCanWrite(bool* aCanWrite) {
  NS_ENSURE_ARG_POINTER(aCanWrite);
  *aCanWrite = mWritable || mDelegate;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetCanDelete(bool* aCanDelete) {
  NS_ENSURE_ARG_POINTER(aCanDelete);
  *aCanDelete = mWritable || mDeletedMarker;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::Clone(nsIWebserverIOEntry** aCopy) {
  NS_ENSURE_ARG_POINTER(aCopy);
  // The file object is shared: neither entry ever changes it.
  RefPtr<nsWebserverFileIOEntry> copy = MakeSibling(mFile, mInfo, mExists, mIdentity);
  // The copy holds the file of its own first description.
  copy->mInfoStale = mInfoStale;
  HandOut(copy, aCopy);
  return NS_OK;
}

nsresult nsWebserverFileIOEntry::LengthenedName(nsIFile* aFile, const nsAString& aSuffix,
                                                nsCOMPtr<nsIFile>& aSibling) {
  // Cleared first, so that the root's case returns NS_OK with null, which callers must tell apart
  // from an error.
  aSibling = nullptr;
  nsCOMPtr<nsIFile> parent;
  nsresult rv = aFile->GetParent(getter_AddRefs(parent));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!parent) return NS_OK;
  nsAutoString name;
  rv = aFile->GetLeafName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  name.Append(aSuffix);
  // Append changes the parent object in place into the sibling: for "a.html" and ".gz" it ends as
  // "a.html.gz" in the same folder.
  rv = parent->Append(name);
  NS_ENSURE_SUCCESS(rv, rv);
  aSibling = parent.forget();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetVariant(const nsAString& aName,
                                                 nsIWebserverIOEntry** aVariant) {
  NS_ENSURE_ARG_POINTER(aVariant);
  if (!mHasVariants) return NS_ERROR_NOT_AVAILABLE;
  // The name comes from a request: it may lengthen the file's name, never
  // lead into another directory.
  if (aName.Contains(u'/') || aName.Contains(u'\\') || aName.Contains(u'\0')) {
    return NS_ERROR_INVALID_ARG;
  }

  nsCOMPtr<nsIFile> variantFile;
  nsresult rv = LengthenedName(mFile, aName, variantFile);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(variantFile, NS_ERROR_FAILURE);  // the root has no siblings

  PRFileInfo64 info;
  bool exists = false;
  FileIdentity identity;
  rv = nsWebserverFileIOProvider::OpenFileInfo64(variantFile, info, exists, &identity);
  // Absence is reported through exists, so an error here means that the information could not be
  // read.
  NS_ENSURE_SUCCESS(rv, rv);
  // Answered whether or not the variant exists: callers ask GetExists.
  RefPtr<nsWebserverFileIOEntry> variant =
      MakeSibling(variantFile, info, exists, exists ? std::optional(identity) : std::nullopt);
  HandOut(variant, aVariant);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOEntry::GetFile(nsIFile** aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  NS_ENSURE_TRUE(mFile, NS_ERROR_FAILURE);
  // An nsIFile can be changed by whoever holds it, and mFile is shared with clones and kept
  // destinations, so callers get their own copy. IsOver compares the object itself and does not
  // match that copy.
  nsresult rv = mFile->Clone(aFile);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
