#include "io/file/nsWebserverFileIOArchiveEntry.h"

#include "Log4Sequence.h"
#include "io/entry/CopyThroughPut.h"
#include "io/entry/EntityTag.h"
#include "mozilla/RefPtr.h"
#include "nsIZipReader.h"
#include "prtime.h"

nsWebserverFileIOArchiveEntry::nsWebserverFileIOArchiveEntry(const nsAString& aPath,
                                                             bool aIsDirectory, uint64_t aSize,
                                                             nsIWebserverFileIOEntry* aPackage,
                                                             nsIZipReader* aArchive)
    : mPath(aPath),
      mIsDirectory(aIsDirectory),
      mMemberSize(aSize),
      mPackage(aPackage),
      mArchive(aArchive) {}

NS_IMPL_ISUPPORTS(nsWebserverFileIOArchiveEntry, nsIWebserverFileIOArchiveEntry,
                  nsIWebserverIOEntry)

// What the package file answers, every member answers; but its validators
// describe the archive this member reads, as it was when it was read, not
// what the package's name holds now (it may have been replaced since).
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetTemporaryDirectory(nsIFile** aDirectory) {
  return mPackage->GetTemporaryDirectory(aDirectory);
}
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetLastModifiedTime(int64_t* aTime) {
  NS_ENSURE_ARG_POINTER(aTime);
  if (!mArchive) return mPackage->GetLastModifiedTime(aTime);
  uint64_t size = 0;
  PRTime modified = 0;
  nsresult rv = mArchive->GetArchiveStatus(&size, &modified);
  NS_ENSURE_SUCCESS(rv, rv);
  *aTime = modified / PR_USEC_PER_MSEC;
  return NS_OK;
}
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetCreationTime(int64_t* aTime) {
  return mPackage->GetCreationTime(aTime);
}
// A member's tag is its own: that of the archive's version and of the
// member's bytes in it, so two members, or one member of two versions of a
// package replaced in place, never share one.
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetETag(nsACString& aETag) {
  if (!mArchive) return mPackage->GetETag(aETag);
  nsAutoCString member;
  if (mIsDirectory || !MemberName(member)) return mPackage->GetETag(aETag);
  uint64_t digest = 0;
  int64_t changedSeconds = 0;
  int64_t changedNanoseconds = 0;
  nsresult rv = mArchive->GetMemberVersion(member, &digest, &changedSeconds, &changedNanoseconds);
  NS_ENSURE_SUCCESS(rv, rv);
  vemto::webserver::FormatVersionTag(mMemberSize, digest, changedSeconds, changedNanoseconds,
                                     aETag);
  return NS_OK;
}
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetId(nsACString& aId) { return mPackage->GetId(aId); }
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetOwner(nsACString& aOwner) {
  return mPackage->GetOwner(aOwner);
}
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::VerifySpaceAvailable(uint64_t aSize, bool* aEnough) {
  return mPackage->VerifySpaceAvailable(aSize, aEnough);
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetDelegateEntry(nsIWebserverIOEntry** aDelegate) {
  NS_ENSURE_ARG_POINTER(aDelegate);
  *aDelegate = nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetTypeId(uint64_t* aId) {
  NS_ENSURE_ARG_POINTER(aId);
  *aId = kTypeId;
  return NS_OK;
}

// A member that the archive no longer holds shows only when it is read.
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetExists(bool* aExists) {
  NS_ENSURE_ARG_POINTER(aExists);
  *aExists = true;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetSize(uint64_t* aSize) {
  NS_ENSURE_ARG_POINTER(aSize);
  *aSize = mMemberSize;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetIsDirectory(bool* aIsDirectory) {
  NS_ENSURE_ARG_POINTER(aIsDirectory);
  *aIsDirectory = mIsDirectory;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetPath(nsAString& aPath) {
  aPath = mPath;
  return NS_OK;
}

bool nsWebserverFileIOArchiveEntry::MemberName(nsACString& aMember) const {
  nsAutoString packagePath;
  if (NS_FAILED(mPackage->GetPath(packagePath))) return false;
  // The member's name is what follows the package's path and its "/".
  const bool below = mPath.Length() > packagePath.Length() + 1 &&
                     StringBeginsWith(mPath, packagePath) &&
                     mPath.CharAt(packagePath.Length()) == u'/';
  if (!below) return false;
  CopyUTF16toUTF8(Substring(mPath, packagePath.Length() + 1), aMember);
  return true;
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetInput(nsIInputStream** aStream) {
  NS_ENSURE_ARG_POINTER(aStream);
  if (mIsDirectory || !mArchive) return NS_ERROR_FAILURE;
  nsAutoCString member;
  NS_ENSURE_TRUE(MemberName(member), NS_ERROR_FAILURE);

  bool present = false;
  nsresult rv = mArchive->HasEntry(member, &present);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!present) return NS_ERROR_FILE_NOT_FOUND;
  // The stream keeps the archive open by itself.
  return mArchive->GetInputStream(member, aStream);
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetCanWrite(bool* aCanWrite) {
  NS_ENSURE_ARG_POINTER(aCanWrite);
  *aCanWrite = false;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetCanDelete(bool* aCanDelete) {
  NS_ENSURE_ARG_POINTER(aCanDelete);
  *aCanDelete = false;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::Copy(nsIWebserverIOEntry* aDestination) {
  if (mIsDirectory) return NS_ERROR_NOT_IMPLEMENTED;
  return vemto::webserver::CopyThroughPut(this, aDestination);
}

// A package is changed as a whole file, never member by member.
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::SetLastModifiedTime(int64_t) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::Put(nsIInputStream*, uint64_t, uint64_t, uint64_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::Delete() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::Move(nsIWebserverIOEntry*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::Mkcol() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::CreateFile() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsWebserverFileIOArchiveEntry::GetVariant(const nsAString&, nsIWebserverIOEntry**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsWebserverFileIOArchiveEntry::Clone(nsIWebserverIOEntry** aCopy) {
  NS_ENSURE_ARG_POINTER(aCopy);
  // The package entry is shared: no member ever changes it.
  RefPtr<nsWebserverFileIOArchiveEntry> copy =
      new nsWebserverFileIOArchiveEntry(mPath, mIsDirectory, mMemberSize, mPackage, mArchive);
  copy.forget(aCopy);
  return NS_OK;
}
