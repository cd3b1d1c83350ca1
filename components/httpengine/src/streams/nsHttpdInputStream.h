// A request body as a stream that ends where the body ends, over the
// connection's reader, so that a method provider can read it to its end
// without touching the next request. Closing it leaves the connection open.
#ifndef HTTPENGINE_STREAMS_NSHTTPDINPUTSTREAM_H
#define HTTPENGINE_STREAMS_NSHTTPDINPUTSTREAM_H

#include <cstdint>

#include "nsCOMPtr.h"
#include "nsIBufferedInputStream.h"
#include "nsIStreamBufferAccess.h"

class nsHttpdInputStream : public nsIBufferedInputStream, public nsIStreamBufferAccess {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISTREAMBUFFERACCESS

  NS_IMETHOD Close() override;
  NS_IMETHOD IsNonBlocking(bool* aNonBlocking) override;
  NS_IMETHOD Init(nsIInputStream* aSource, uint32_t aBufferSize) override;

  // The failure that ended reading (a broken framing, or a connection that
  // ended inside the body), NS_OK while none has. Reads nothing.
  nsresult Failure() const { return mFailure; }

 protected:
  explicit nsHttpdInputStream(nsIInputStream* connection) : mConnection(connection) {}
  virtual ~nsHttpdInputStream() = default;

  // `count` bytes of the body were taken past this stream (PutBuffer).
  virtual void Consumed(uint32_t count) = 0;

  // The connection's ReadSegments with at most `count` bytes for `writer`,
  // which sees this stream as the one read. NS_ERROR_NET_INTERRUPT when the
  // connection has ended although the caller wanted body bytes.
  nsresult ReadBodySegments(nsWriteSegmentFun writer, void* closure, uint32_t count,
                            uint32_t* read);
  // The same with Read.
  nsresult ReadBody(char* dest, uint32_t count, uint32_t* read);

  nsCOMPtr<nsIInputStream> mConnection;
  nsresult mFailure = NS_OK;
};

#endif
