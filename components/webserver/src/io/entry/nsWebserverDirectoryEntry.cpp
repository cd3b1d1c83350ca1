/*
 * Presents a directory as a storage entry. What concerns a document's bytes, times or tag fails,
 * as do deleting, moving and copying, while creating the collection, the temporary directory and
 * the question of writing go to a delegate entry when there is one. Without a delegate the first
 * two fail and the directory reports itself as not writable.
 */
#include "io/entry/nsWebserverDirectoryEntry.h"

#include "Log4Sequence.h"
#include "mozilla/RefPtr.h"
#include "nsIFile.h"
#include "nsIInputStream.h"

nsWebserverDirectoryEntry::nsWebserverDirectoryEntry(const nsAString& aPath, bool aExists,
                                                     nsIWebserverIOEntry* aDelegate)
    : nsWebserverIOEntryBase(aPath, aExists, aDelegate) {}

NS_IMETHODIMP nsWebserverDirectoryEntry::GetTemporaryDirectory(nsIFile** aDirectory) {
  if (!mDelegate) return NS_ERROR_FAILURE;
  return mDelegate->GetTemporaryDirectory(aDirectory);
}

NS_IMETHODIMP nsWebserverDirectoryEntry::GetTypeId(uint64_t* aId) {
  NS_ENSURE_ARG_POINTER(aId);
  *aId = kTypeId;
  return NS_OK;
}

// With no size to give, a directory used as the source of CopyThroughPut fails there before
// anything is written.
NS_IMETHODIMP nsWebserverDirectoryEntry::GetSize(uint64_t*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverDirectoryEntry::GetLastModifiedTime(int64_t*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverDirectoryEntry::SetLastModifiedTime(int64_t) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverDirectoryEntry::GetCreationTime(int64_t*) { return NS_ERROR_FAILURE; }

NS_IMETHODIMP nsWebserverDirectoryEntry::GetIsDirectory(bool* aIsDirectory) {
  NS_ENSURE_ARG_POINTER(aIsDirectory);
  *aIsDirectory = true;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverDirectoryEntry::GetETag(nsACString&) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverDirectoryEntry::GetInput(nsIInputStream**) { return NS_ERROR_FAILURE; }

NS_IMETHODIMP nsWebserverDirectoryEntry::GetCanWrite(bool* aCanWrite) {
  NS_ENSURE_ARG_POINTER(aCanWrite);
  // Having no delegate is an answer here, not an error: callers get NS_OK and false, unlike in
  // Mkcol and GetTemporaryDirectory.
  if (!mDelegate) {
    *aCanWrite = false;
    return NS_OK;
  }
  return mDelegate->GetCanWrite(aCanWrite);
}

NS_IMETHODIMP nsWebserverDirectoryEntry::GetCanDelete(bool* aCanDelete) {
  // Answered without asking the delegate, in keeping with Delete, which fails whatever the
  // delegate could do.
  NS_ENSURE_ARG_POINTER(aCanDelete);
  *aCanDelete = false;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverDirectoryEntry::VerifySpaceAvailable(uint64_t, bool*) {
  return NS_ERROR_FAILURE;
}

// The written count is left untouched, so callers must check the result before reading it.
NS_IMETHODIMP nsWebserverDirectoryEntry::Put(nsIInputStream*, uint64_t, uint64_t, uint64_t*) {
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsWebserverDirectoryEntry::Delete() { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverDirectoryEntry::Move(nsIWebserverIOEntry*) { return NS_ERROR_FAILURE; }
NS_IMETHODIMP nsWebserverDirectoryEntry::Copy(nsIWebserverIOEntry*) { return NS_ERROR_FAILURE; }

NS_IMETHODIMP nsWebserverDirectoryEntry::Mkcol() {
  // The delegate does the creating; `mExists` is not updated here, so this entry keeps the value
  // it was built with.
  if (!mDelegate) return NS_ERROR_FAILURE;
  return mDelegate->Mkcol();
}

NS_IMETHODIMP nsWebserverDirectoryEntry::CreateFile() { return NS_ERROR_FAILURE; }

NS_IMETHODIMP nsWebserverDirectoryEntry::Clone(nsIWebserverIOEntry** aCopy) {
  NS_ENSURE_ARG_POINTER(aCopy);
  // The copy is given the same delegate, not a clone of it, so both entries forward to one object.
  RefPtr<nsWebserverDirectoryEntry> copy = new nsWebserverDirectoryEntry(mPath, mExists, mDelegate);
  copy.forget(aCopy);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverDirectoryEntry::GetVariant(const nsAString&, nsIWebserverIOEntry**) {
  // A different code from the other refusals, so callers can tell a missing feature from a failed
  // operation.
  return NS_ERROR_NOT_IMPLEMENTED;
}
