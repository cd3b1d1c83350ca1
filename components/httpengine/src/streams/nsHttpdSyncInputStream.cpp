/*
 * Turns would-block results into waiting: Read and ReadSegments try the source, call Wait when it
 * has nothing yet, and try again. Any other result goes to the caller unchanged. Init must come
 * first, and since Wait runs the thread's events, other code on this thread may run before a read
 * returns.
 */
#include "streams/nsHttpdSyncInputStream.h"

#include "Log4Sequence.h"
#include "nsIThread.h"
#include "nsThreadUtils.h"

NS_IMPL_ISUPPORTS(nsHttpdSyncInputStream, nsIInputStream, nsIInputStreamCallback)

nsresult nsHttpdSyncInputStream::Init(nsIAsyncInputStream* aSource) {
  NS_ENSURE_TRUE(!mSource, NS_ERROR_ALREADY_INITIALIZED);
  mSource = aSource;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdSyncInputStream::Close() {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  return mSource->Close();
}

NS_IMETHODIMP nsHttpdSyncInputStream::Available(uint64_t* aCount) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  return mSource->Available(aCount);
}

NS_IMETHODIMP nsHttpdSyncInputStream::Read(char* aDest, uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  while (true) {
    nsresult rv = mSource->Read(aDest, aCount, aRead);
    if (rv != NS_BASE_STREAM_WOULD_BLOCK) return rv;
    rv = Wait();
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

NS_IMETHODIMP nsHttpdSyncInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                   uint32_t aCount, uint32_t* aRead) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  while (true) {
    nsresult rv = mSource->ReadSegments(aWriter, aClosure, aCount, aRead);
    if (rv != NS_BASE_STREAM_WOULD_BLOCK) return rv;
    rv = Wait();
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

NS_IMETHODIMP nsHttpdSyncInputStream::IsNonBlocking(bool* aNonBlocking) {
  NS_ENSURE_ARG_POINTER(aNonBlocking);
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  *aNonBlocking = false;
  return NS_OK;
}

NS_IMETHODIMP nsHttpdSyncInputStream::OnInputStreamReady(nsIAsyncInputStream*) {
  mWaiting = false;
  return NS_OK;
}

nsresult nsHttpdSyncInputStream::Wait() {
  nsCOMPtr<nsIThread> thread;
  nsresult rv = NS_GetCurrentThread(getter_AddRefs(thread));
  NS_ENSURE_SUCCESS(rv, rv);
  // Set before the callback is registered, so that setting it cannot undo a callback that has
  // already come.
  mWaiting = true;
  // Naming the current thread makes the callback arrive as one of the events the loop below runs.
  rv = mSource->AsyncWait(this, 0, 0, thread);
  if (NS_FAILED(rv)) mWaiting = false;
  NS_ENSURE_SUCCESS(rv, rv);
  while (mWaiting) {
    bool processed = false;
    // Sleeps until there is an event. That event may have nothing to do with this stream, hence
    // the loop on mWaiting.
    rv = thread->ProcessNextEvent(true, &processed);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}
