#include "webdav/StorageStaging.h"

#include <limits>

#include "Log4Sequence.h"
#include "parser/HeadResults.h"

namespace vemto::httpengine {

namespace {

constexpr uint64_t kToTheEnd = std::numeric_limits<uint64_t>::max();

nsresult NewAnonymous(nsIWebserverIOTransactionManager* transactions,
                      nsCOMPtr<nsIWebserverIOTransaction>& made) {
  NS_ENSURE_TRUE(transactions, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = transactions->CreateAnonymousTransaction(getter_AddRefs(made));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(made, NS_ERROR_UNEXPECTED);
  return NS_OK;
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
  DropScratch();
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
  nsresult rv = NewAnonymous(aTransactions, mTransaction);
  NS_ENSURE_SUCCESS(rv, rv);
  mOwn = true;
  return NS_OK;
}

nsresult StorageStaging::WholeTransaction(nsIWebserverIOTransaction*& aTransaction) {
  aTransaction = nullptr;
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_NOT_INITIALIZED);
  if (!InLockTransaction()) {
    aTransaction = mTransaction;
    return NS_OK;
  }
  if (!mScratch) {
    nsresult rv = NewAnonymous(mTransactions, mScratch);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  aTransaction = mScratch;
  return NS_OK;
}

nsresult StorageStaging::StageContent(const ContentWrite& aWrite) {
  nsIWebserverIOTransaction* transaction = nullptr;
  nsresult rv = WholeTransaction(transaction);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aWrite(transaction);
  if (NS_FAILED(rv)) {
    DropScratch();
    return rv;
  }
  return HandOver();
}

nsresult StorageStaging::HandOver() {
  if (!mScratch) return NS_OK;
  const nsresult rv = mTransaction->Adopt(mScratch);
  DropScratch();
  return rv;
}

void StorageStaging::DropScratch() {
  if (mScratch) (void)mScratch->Abort();
  mScratch = nullptr;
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
  if (!mOwn) return HandOver();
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
