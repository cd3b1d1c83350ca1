// The connection's reader: request heads are read through its buffer, and
// with buffering switched off a body read first takes what the buffer still
// holds and then goes to the socket directly, without a second copy.
// Used by the one worker thread that serves the connection.
#ifndef HTTPENGINE_STREAMS_NSHTTPDBUFFEREDINPUTSTREAM_H
#define HTTPENGINE_STREAMS_NSHTTPDBUFFEREDINPUTSTREAM_H

#include <memory>

#include "nsCOMPtr.h"
#include "nsIBufferedInputStream.h"
#include "nsIStreamBufferAccess.h"
#include "nsString.h"

class nsHttpdBufferedInputStream final : public nsIBufferedInputStream,
                                         public nsIStreamBufferAccess {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIBUFFEREDINPUTSTREAM
  NS_DECL_NSISTREAMBUFFERACCESS

  nsHttpdBufferedInputStream() = default;

  // What the buffer holds, without asking the source (Available does).
  uint32_t Buffered() const { return Unread(); }
  // What the buffer holds, and forgetting it (it was handed on).
  nsDependentCSubstring BufferedBytes() const {
    return nsDependentCSubstring(mBuffer.get() + mCursor, Unread());
  }
  void DropBuffered() { mCursor = mFillPoint = 0; }

 private:
  ~nsHttpdBufferedInputStream() = default;

  uint32_t Unread() const { return mFillPoint - mCursor; }
  // Moves the unread bytes to the front and reads the source once into the
  // free part of the buffer.
  nsresult Fill();

  std::unique_ptr<char[]> mBuffer;
  bool mBufferDisabled = false;
  uint32_t mBufferSize = 0;
  uint32_t mCursor = 0;     // next unread byte
  uint32_t mFillPoint = 0;  // end of the valid bytes
  bool mBufferLent = false;
  uint32_t mLentLength = 0;  // size of the window GetBuffer handed out
  nsCOMPtr<nsIInputStream> mSource;
};

#endif
