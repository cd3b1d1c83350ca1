// Reads an asynchronous, non-blocking stream (the read end of a pipe that
// another thread fills, say) as a blocking one. A read that would block
// waits for the stream's readiness callback while the calling thread goes
// on running the events queued to it.
#ifndef HTTPENGINE_STREAMS_NSHTTPDSYNCINPUTSTREAM_H
#define HTTPENGINE_STREAMS_NSHTTPDSYNCINPUTSTREAM_H

#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIInputStream.h"
#include "nsIInputStreamCallback.h"

class nsHttpdSyncInputStream final : public nsIInputStream, public nsIInputStreamCallback {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIINPUTSTREAMCALLBACK

  nsHttpdSyncInputStream() = default;

  nsresult Init(nsIAsyncInputStream* source);

 private:
  ~nsHttpdSyncInputStream() = default;

  // Until the source is readable or closed, runs this thread's events.
  nsresult Wait();

  // Set and cleared on the waiting thread only: the readiness callback is
  // dispatched to it.
  bool mWaiting = false;
  nsCOMPtr<nsIAsyncInputStream> mSource;
};

#endif
