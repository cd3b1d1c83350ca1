/*
 * Presents one document of the memory storage as a read-only entry. The constructor takes the
 * document's name, time and bytes, and the getters answer from these without going back to the
 * table. Size, time and entity tag are refused for a path that does not exist, while GetInput and
 * GetIsDirectory do not check for it. Changes through Put, Delete and Move are denied, in line
 * with GetCanWrite and GetCanDelete; Copy and Clone remain possible.
 */
#include "io/memory/nsWebserverMemoryIOEntry.h"

#include "Log4Sequence.h"
#include "io/entry/CopyThroughPut.h"
#include "io/entry/EntityTag.h"
#include "io/memory/MemoryPath.h"
#include "mozilla/RefPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIStringInputStream.h"

namespace {

constexpr nsCID kStringInputStreamCID = NS_STRINGINPUTSTREAM_CID;
constexpr int64_t kMicrosecondsPerMillisecond = 1000;

}  // namespace

// `aLastModified` is in microseconds, or kUnsetTime when no time is known. `aName` decides whether
// the entry is a directory, so a directory's has to keep its final "/".
nsWebserverMemoryIOEntry::nsWebserverMemoryIOEntry(const nsAString& aPath, bool aExists,
                                                   int64_t aLastModified, const nsAString& aName,
                                                   const nsACString& aData)
    : nsWebserverIOEntryBase(aPath, aExists, nullptr),
      mLastModified(aLastModified),
      mName(aName),
      mData(aData) {}

NS_IMPL_ADDREF_INHERITED(nsWebserverMemoryIOEntry, nsWebserverIOEntryBase)
NS_IMPL_RELEASE_INHERITED(nsWebserverMemoryIOEntry, nsWebserverIOEntryBase)

NS_IMETHODIMP nsWebserverMemoryIOEntry::QueryInterface(const nsIID& aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Only this class's own interface is answered here. A request for nsISupports goes on to the
  // base, which keeps the object's identity in one place.
  if (aIID.Equals(NS_GET_IID(nsIWebserverMemoryIOEntry))) {
    AddRef();
    *aResult = static_cast<nsIWebserverMemoryIOEntry*>(this);
    return NS_OK;
  }
  return nsWebserverIOEntryBase::QueryInterface(aIID, aResult);
}

// This and the next four methods pass on the base's answer; the qualified call keeps them from
// calling themselves.
NS_IMETHODIMP nsWebserverMemoryIOEntry::GetDelegateEntry(nsIWebserverIOEntry** aDelegate) {
  return nsWebserverIOEntryBase::GetDelegateEntry(aDelegate);
}
NS_IMETHODIMP nsWebserverMemoryIOEntry::GetExists(bool* aExists) {
  return nsWebserverIOEntryBase::GetExists(aExists);
}
NS_IMETHODIMP nsWebserverMemoryIOEntry::GetId(nsACString& aId) {
  return nsWebserverIOEntryBase::GetId(aId);
}
NS_IMETHODIMP nsWebserverMemoryIOEntry::GetOwner(nsACString& aOwner) {
  return nsWebserverIOEntryBase::GetOwner(aOwner);
}
NS_IMETHODIMP nsWebserverMemoryIOEntry::GetPath(nsAString& aPath) {
  return nsWebserverIOEntryBase::GetPath(aPath);
}

NS_IMETHODIMP nsWebserverMemoryIOEntry::GetTypeId(uint64_t* aId) {
  NS_ENSURE_ARG_POINTER(aId);
  *aId = kTypeId;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOEntry::GetSize(uint64_t* aSize) {
  NS_ENSURE_ARG_POINTER(aSize);
  if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
  *aSize = mData.Length();
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOEntry::GetLastModifiedTime(int64_t* aTime) {
  NS_ENSURE_ARG_POINTER(aTime);
  if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
  // An existing document without a time gives a different error from a missing one, so callers can
  // tell the two apart. The division below drops the rest: 1234567 microseconds are given out as
  // 1234 milliseconds.
  if (mLastModified == kUnsetTime) return NS_ERROR_FAILURE;
  *aTime = mLastModified / kMicrosecondsPerMillisecond;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOEntry::SetLastModifiedTime(int64_t aTime) {
  if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
  // Only this copy changes; the table keeps its record's time.
  int64_t microseconds = 0;
  // Checked before anything is stored, so a refused time leaves the old one in place. The largest
  // time accepted is 9223372036854775 milliseconds.
  if (__builtin_mul_overflow(aTime, kMicrosecondsPerMillisecond, &microseconds)) {
    return NS_ERROR_INVALID_ARG;
  }
  mLastModified = microseconds;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOEntry::GetIsDirectory(bool* aIsDirectory) {
  NS_ENSURE_ARG_POINTER(aIsDirectory);
  *aIsDirectory = vemto::webserver::IsDirectoryKey(mName);
  return NS_OK;
}

// Built from the length and the time in microseconds, not the milliseconds callers see. Reading
// 1234 and setting it again stores 1234000 in place of 1234567, so the tag's input changes too.
NS_IMETHODIMP nsWebserverMemoryIOEntry::GetETag(nsACString& aETag) {
  if (!mExists) return NS_ERROR_FILE_NOT_FOUND;
  if (mLastModified == kUnsetTime) return NS_ERROR_FAILURE;
  vemto::webserver::FormatEntityTag(mData.Length(), mLastModified, aETag);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOEntry::GetInput(nsIInputStream** aStream) {
  NS_ENSURE_ARG_POINTER(aStream);
  // A missing path reads as nothing.
  nsresult rv = NS_OK;
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(kStringInputStreamCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // SetData copies the bytes, so the stream may outlive this entry. The explicit length keeps data
  // with zero bytes in it whole.
  rv = stream->SetData(mData.get(), int32_t(mData.Length()));
  NS_ENSURE_SUCCESS(rv, rv);
  stream.forget(aStream);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOEntry::GetCanWrite(bool* aCanWrite) {
  NS_ENSURE_ARG_POINTER(aCanWrite);
  *aCanWrite = false;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOEntry::GetCanDelete(bool* aCanDelete) {
  NS_ENSURE_ARG_POINTER(aCanDelete);
  *aCanDelete = false;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverMemoryIOEntry::Copy(nsIWebserverIOEntry* aDestination) {
  return vemto::webserver::CopyThroughPut(static_cast<nsWebserverIOEntryBase*>(this), aDestination);
}

// The copy takes over the current time, including one set by SetLastModifiedTime; a time set later
// on either does not reach the other. The RefPtr's reference passes to the caller, who has to
// release it.
NS_IMETHODIMP nsWebserverMemoryIOEntry::Clone(nsIWebserverIOEntry** aCopy) {
  NS_ENSURE_ARG_POINTER(aCopy);
  RefPtr<nsWebserverMemoryIOEntry> copy =
      new nsWebserverMemoryIOEntry(mPath, mExists, mLastModified, mName, mData);
  *aCopy = static_cast<nsWebserverIOEntryBase*>(copy.forget().take());
  return NS_OK;
}

// Only the components that publish documents change them.
NS_IMETHODIMP nsWebserverMemoryIOEntry::Put(nsIInputStream*, uint64_t, uint64_t, uint64_t*) {
  return NS_ERROR_FILE_ACCESS_DENIED;
}
NS_IMETHODIMP nsWebserverMemoryIOEntry::Delete() { return NS_ERROR_FILE_ACCESS_DENIED; }
NS_IMETHODIMP nsWebserverMemoryIOEntry::Move(nsIWebserverIOEntry*) {
  return NS_ERROR_FILE_ACCESS_DENIED;
}
// From here on the answer is NS_ERROR_NOT_IMPLEMENTED, and out parameters stay untouched. Mkcol
// and CreateFile therefore fail with another code than Put, which matters to a caller that looks
// for a denial.
NS_IMETHODIMP nsWebserverMemoryIOEntry::GetTemporaryDirectory(nsIFile**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOEntry::GetCreationTime(int64_t*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOEntry::VerifySpaceAvailable(uint64_t, bool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsWebserverMemoryIOEntry::Mkcol() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsWebserverMemoryIOEntry::CreateFile() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsWebserverMemoryIOEntry::GetVariant(const nsAString&, nsIWebserverIOEntry**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
