// The big-endian writer over a host output stream that every AMF writer uses.
#ifndef AMF_STREAMS_NSAMFOUTPUTSTREAM_H
#define AMF_STREAMS_NSAMFOUTPUTSTREAM_H

#include "nsCOMPtr.h"
#include "nsIAMFOutputStream.h"
#include "nsIOutputStream.h"

class nsAMFOutputStream final : public nsIAMFOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFOUTPUTSTREAM

  nsAMFOutputStream() = default;

 private:
  ~nsAMFOutputStream() = default;

  // All of aCount bytes in one write; a short write is NS_ERROR_FAILURE.
  nsresult Write(const void* aData, uint32_t aCount);

  nsCOMPtr<nsIOutputStream> mTarget;
};

#endif
