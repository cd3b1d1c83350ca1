#include "webdav/StorageStaging.h"

#include <limits>

#include "Log4Sequence.h"
#include "parser/HeadResults.h"

namespace vemto::httpengine {

namespace {

constexpr uint64_t kToTheEnd = std::numeric_limits<uint64_t>::max();

// Copies what `scratch` staged for the path into `target`, whole.
nsresult CopyStaged(nsIWebserverIOTransaction* scratch, nsIWebserverIOTransaction* target,
                    const nsAString& path, nsIWebserverIOEntry* entry) {
  nsCOMPtr<nsIWebserverIOEntry> written;
  nsresult rv = scratch->GetEntry(path, getter_AddRefs(written));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(written, NS_ERROR_UNEXPECTED);
  uint64_t size = 0;
  rv = written->GetSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> content;
  rv = written->GetInput(getter_AddRefs(content));
  NS_ENSURE_SUCCESS(rv, rv);
  return WriteToTransaction(target, path, entry, content, true, 0, size);
}

// Whether the stream has ended: it gives no byte more.
bool EndedEarly(nsIInputStream* stream) {
  char next = 0;
  uint32_t read = 0;
  const nsresult rv = stream->Read(&next, 1, &read);
  return rv == NS_BASE_STREAM_CLOSED || (NS_SUCCEEDED(rv) && read == 0);
}

// Whether a stream declared `length` bytes long ended there: the bytes
// written from it are that many, and it holds no byte more. Whatever its
// framing, a body that ends before or goes on after is refused the same.
nsresult CheckEndsAtLength(nsIInputStream* stream, uint64_t written, uint64_t length) {
  if (written != length) return NS_ERROR_HTTPD_BAD_REQUEST;
  char next = 0;
  uint32_t read = 0;
  const nsresult rv = stream->Read(&next, 1, &read);
  if (rv == NS_BASE_STREAM_CLOSED) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  return read ? NS_ERROR_HTTPD_BAD_REQUEST : NS_OK;
}

}  // namespace

StorageStaging::~StorageStaging() {
  if (mOwn && !mDone && mTransaction) (void)mTransaction->Abort();
}

nsresult StorageStaging::Begin(const nsIHttpdMethodProviderData* aData,
                               nsIWebserverIOTransactionManager* aTransactions) {
  NS_ENSURE_ARG_POINTER(aData);
  mTransactions = aTransactions;
  if (aData->mTransaction) {
    mTransaction = aData->mTransaction;
    mOwn = false;
    return NS_OK;
  }
  NS_ENSURE_TRUE(aTransactions, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = aTransactions->CreateAnonymousTransaction(getter_AddRefs(mTransaction));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_UNEXPECTED);
  mOwn = true;
  return NS_OK;
}

nsresult StorageStaging::StageContent(const nsAString& aPath, nsIWebserverIOEntry* aEntry,
                                      const ContentWrite& aWrite) {
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_NOT_INITIALIZED);
  if (!InLockTransaction()) return aWrite(mTransaction);
  NS_ENSURE_TRUE(mTransactions, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIWebserverIOTransaction> scratch;
  nsresult rv = mTransactions->CreateAnonymousTransaction(getter_AddRefs(scratch));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(scratch, NS_ERROR_UNEXPECTED);
  rv = aWrite(scratch);
  if (NS_SUCCEEDED(rv)) rv = CopyStaged(scratch, mTransaction, aPath, aEntry);
  // The scratch is never committed: its staging file goes now.
  (void)scratch->Abort();
  return rv;
}

nsresult StorageStaging::Commit() {
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_NOT_INITIALIZED);
  if (!mOwn) return NS_OK;
  nsresult rv = mTransaction->Commit();
  if (NS_FAILED(rv)) return rv;
  mDone = true;
  return NS_OK;
}

nsresult StorageStaging::CommitWhole() {
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_NOT_INITIALIZED);
  if (!mOwn) return NS_OK;
  mDone = true;
  return mTransaction->CommitWhole();
}

nsresult WriteToTransaction(nsIWebserverIOTransaction* aTransaction, const nsAString& aPath,
                            nsIWebserverIOEntry* aEntry, nsIInputStream* aStream, bool aReplace,
                            uint64_t aOffset, uint64_t aLength) {
  NS_ENSURE_ARG_POINTER(aTransaction);
  NS_ENSURE_ARG_POINTER(aStream);
  uint64_t written = 0;
  nsresult rv = aTransaction->Put(aPath, aEntry, aStream, aReplace, aOffset, aLength, &written);
  if (NS_FAILED(rv) && aLength != kToTheEnd && written < aLength) {
    // The storage refuses a write cut short; a stream that ended there is
    // the client's body ending before its declared length.
    return EndedEarly(aStream) ? NS_ERROR_HTTPD_BAD_REQUEST : rv;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  if (aLength != kToTheEnd) return CheckEndsAtLength(aStream, written, aLength);
  // A body of unknown length counts only when it was read to its end.
  uint64_t left = 0;
  rv = aStream->Available(&left);
  if (rv == NS_BASE_STREAM_CLOSED) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  if (left == 0) return NS_OK;
  // The storage stopped taking bytes: most likely it is full, which the
  // client is told as such (507) rather than as a server fault.
  bool room = true;
  if (aEntry && NS_SUCCEEDED(aEntry->VerifySpaceAvailable(left, &room)) && !room) {
    return NS_ERROR_FILE_NO_DEVICE_SPACE;
  }
  return NS_ERROR_FAILURE;
}

}  // namespace vemto::httpengine
