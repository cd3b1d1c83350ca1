// An output stream into a caller's 8-bit string, through which the packet
// writers serialize into a string. The string grows in 4096-byte steps while
// the packet is written, and Finish trims it to the bytes written.
#ifndef AMF_STREAMS_NSSTRINGOUTPUTSTREAM_H
#define AMF_STREAMS_NSSTRINGOUTPUTSTREAM_H

#include "mozilla/RefPtr.h"
#include "nsIOutputStream.h"
#include "nsString.h"

class nsStringOutputStream final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM

  // aTarget is not owned and must outlive the stream; it is overwritten
  // from its first byte.
  explicit nsStringOutputStream(nsACString& aTarget) : mTarget(aTarget) {}

  // Cuts the string to the bytes written; false when it cannot be.
  bool Finish();

 private:
  ~nsStringOutputStream() = default;

  nsACString& mTarget;
  uint32_t mWritten = 0;
};

namespace vemto::amf {

// Replaces aResult with what aWrite writes to a string stream over it; on
// failure the string is left empty, since half a packet is of no use.
template <class Write>
nsresult WriteIntoString(nsACString& aResult, Write&& aWrite) {
  aResult.Truncate();
  RefPtr<nsStringOutputStream> output = new nsStringOutputStream(aResult);
  nsresult rv = aWrite(static_cast<nsIOutputStream*>(output));
  if (NS_SUCCEEDED(rv) && !output->Finish()) rv = NS_ERROR_OUT_OF_MEMORY;
  if (NS_FAILED(rv)) aResult.Truncate();
  return rv;
}

}  // namespace vemto::amf

#endif
