/*
 * Answers for a missing path in three ways: properties a missing file cannot have fail, exists and
 * can-delete are a plain false, and work that needs a place to write is forwarded to mDelegate. A
 * forwarded call returns the delegate's own result. Both members are const, so GetExists still
 * says false after a Put or CreateFile that succeeded.
 */
#include "io/entry/nsWebserverNoExistsEntry.h"

#include "Log4Sequence.h"
#include "mozilla/RefPtr.h"
#include "nsIFile.h"
#include "nsIInputStream.h"

nsWebserverNoExistsEntry::nsWebserverNoExistsEntry(const nsAString& aPath,
                                                   nsIWebserverIOEntry* aDelegate)
    : mPath(aPath), mDelegate(aDelegate) {}

NS_IMPL_ISUPPORTS(nsWebserverNoExistsEntry, nsIWebserverIOEntry)

NS_IMETHODIMP nsWebserverNoExistsEntry::GetTemporaryDirectory(nsIFile** aDirectory) {
  if (!mDelegate) return NS_ERROR_FAILURE;
  return mDelegate->GetTemporaryDirectory(aDirectory);
}

// A null delegate is handed out as null with NS_OK, where nsWebserverIOEntryBase returns an error,
// so a caller has to test the pointer as well as the result.
NS_IMETHODIMP nsWebserverNoExistsEntry::GetDelegateEntry(nsIWebserverIOEntry** aDelegate) {
  NS_ENSURE_ARG_POINTER(aDelegate);
  nsCOMPtr<nsIWebserverIOEntry>(mDelegate).forget(aDelegate);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverNoExistsEntry::GetTypeId(uint64_t* aId) {
  NS_ENSURE_ARG_POINTER(aId);
  *aId = kTypeId;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverNoExistsEntry::GetExists(bool* aExists) {
  NS_ENSURE_ARG_POINTER(aExists);
  *aExists = false;
  return NS_OK;
}

// These leave their out-parameters unwritten, so the result must be checked before a value is
// read.
NS_IMETHODIMP nsWebserverNoExistsEntry::GetSize(uint64_t*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverNoExistsEntry::GetLastModifiedTime(int64_t*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverNoExistsEntry::SetLastModifiedTime(int64_t) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverNoExistsEntry::GetCreationTime(int64_t*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverNoExistsEntry::GetIsDirectory(bool*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverNoExistsEntry::GetETag(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverNoExistsEntry::GetId(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverNoExistsEntry::GetOwner(nsACString&) { return NS_ERROR_FAILURE; }

NS_IMETHODIMP nsWebserverNoExistsEntry::GetPath(nsAString& aPath) {
  aPath.Assign(mPath);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverNoExistsEntry::GetInput(nsIInputStream**) { return NS_ERROR_FAILURE; }

// True says just that there is a delegate; the delegate is not asked, so a later Put can still
// fail.
NS_IMETHODIMP nsWebserverNoExistsEntry::GetCanWrite(bool* aCanWrite) {
  NS_ENSURE_ARG_POINTER(aCanWrite);
  *aCanWrite = mDelegate != nullptr;
  return NS_OK;
}

// Matches Delete, which fails even with a delegate.
NS_IMETHODIMP nsWebserverNoExistsEntry::GetCanDelete(bool* aCanDelete) {
  NS_ENSURE_ARG_POINTER(aCanDelete);
  *aCanDelete = false;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverNoExistsEntry::VerifySpaceAvailable(uint64_t aSize, bool* aEnough) {
  if (!mDelegate) return NS_ERROR_FAILURE;
  return mDelegate->VerifySpaceAvailable(aSize, aEnough);
}

NS_IMETHODIMP nsWebserverNoExistsEntry::Put(nsIInputStream* aData, uint64_t aOffset,
                                            uint64_t aLength, uint64_t* aWritten) {
  if (!mDelegate) return NS_ERROR_FAILURE;
  return mDelegate->Put(aData, aOffset, aLength, aWritten);
}

// Delete, Move and Copy need a source that exists, so they are not forwarded to the delegate.
NS_IMETHODIMP nsWebserverNoExistsEntry::Delete() { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverNoExistsEntry::Move(nsIWebserverIOEntry*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverNoExistsEntry::Copy(nsIWebserverIOEntry*) { return NS_ERROR_FAILURE; }
// A missing path becomes a collection through a directory path's entry,
// never through this one.
NS_IMETHODIMP nsWebserverNoExistsEntry::Mkcol() { return NS_ERROR_FAILURE; }

NS_IMETHODIMP nsWebserverNoExistsEntry::CreateFile() {
  if (!mDelegate) return NS_ERROR_FAILURE;
  return mDelegate->CreateFile();
}

NS_IMETHODIMP nsWebserverNoExistsEntry::Clone(nsIWebserverIOEntry** aCopy) {
  NS_ENSURE_ARG_POINTER(aCopy);
  // The clone shares the delegate object: both reach the same storage entry.
  RefPtr<nsWebserverNoExistsEntry> copy = new nsWebserverNoExistsEntry(mPath, mDelegate);
  // The reference held by copy passes to the caller, who releases it.
  copy.forget(aCopy);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverNoExistsEntry::GetVariant(const nsAString&, nsIWebserverIOEntry**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
