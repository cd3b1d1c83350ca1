// What the buffered input and output streams hold and do alike: the stream
// they wrap (with its seekable face when it has one), the buffer with its
// end and flags, their Init, their interfaces, the check before each
// operation, and the answers that come from the wrapped stream as it is.
#ifndef VEMTO_CORE_STREAMBUFFERSTATE_H
#define VEMTO_CORE_STREAMBUFFERSTATE_H

#include <cstdint>
#include <memory>
#include <new>

#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsISeekableStream.h"
#include "nsIStreamBufferAccess.h"
#include "nsISupportsImpl.h"

namespace vemto::core {

template <class Wrapped>
class StreamBufferState {
 protected:
  static constexpr uint32_t kDefaultBufferSize = 4096;

  ~StreamBufferState() = default;

  nsresult InitBuffer(Wrapped* aWrapped, uint32_t aBufferSize) {
    if (!aWrapped) return NS_ERROR_INVALID_ARG;
    if (mWrapped) return NS_ERROR_ALREADY_INITIALIZED;
    mSize = aBufferSize ? aBufferSize : kDefaultBufferSize;
    mBuffer.reset(new (std::nothrow) char[mSize]);
    if (!mBuffer) return NS_ERROR_OUT_OF_MEMORY;
    mWrapped = aWrapped;
    mSeekableWrapped = do_QueryInterface(aWrapped);
    return NS_OK;
  }

  // The stream's QueryInterface: its buffered interface (which also answers
  // nsISupports), the plain stream one and buffer access, and seeking only
  // over a source that can seek, so that callers who test for it fall back
  // to reading instead of failing.
  template <class Buffered, class Self>
  nsresult QueryBufferedStream(Self* aSelf, const nsIID& aIID, void** aResult) const {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    if (!mSeekableWrapped && aIID.Equals(NS_GET_IID(nsISeekableStream))) {
      *aResult = nullptr;
      return NS_NOINTERFACE;
    }
    return vemto::detail::QueryInterfaceImpl<Self, Buffered, Wrapped, nsIStreamBufferAccess,
                                             nsISeekableStream>(aSelf, aIID, aResult);
  }

  nsresult Usable() const {
    if (!mWrapped) return NS_ERROR_NOT_INITIALIZED;
    return mClosed ? NS_BASE_STREAM_CLOSED : NS_OK;
  }

  nsresult WrappedIsNonBlocking(bool* aResult) const {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    if (!mWrapped) return NS_ERROR_NOT_INITIALIZED;
    return mWrapped->IsNonBlocking(aResult);
  }

  nsresult GetWrapped(nsISupports** aResult) const {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<nsISupports> wrapped = mWrapped.get();
    wrapped.forget(aResult);
    return NS_OK;
  }

  nsCOMPtr<Wrapped> mWrapped;
  nsCOMPtr<nsISeekableStream> mSeekableWrapped;  // set when the wrapped stream can seek
  std::unique_ptr<char[]> mBuffer;
  uint32_t mSize = 0;
  uint32_t mFill = 0;  // end of the bytes in the buffer
  bool mDisabled = false;
  bool mLent = false;
  bool mClosed = false;
};

}  // namespace vemto::core

#endif
