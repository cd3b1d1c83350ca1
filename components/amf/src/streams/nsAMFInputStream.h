// The big-endian reader over a host input stream that every AMF reader uses.
#ifndef AMF_STREAMS_NSAMFINPUTSTREAM_H
#define AMF_STREAMS_NSAMFINPUTSTREAM_H

#include "nsCOMPtr.h"
#include "nsIAMFInputStream.h"
#include "nsIInputStream.h"

class nsAMFInputStream final : public nsIAMFInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFINPUTSTREAM

  nsAMFInputStream() = default;

 private:
  ~nsAMFInputStream() = default;

  // Exactly aCount bytes into aBuffer; NS_ERROR_FAILURE when the data ends.
  nsresult Read(char* aBuffer, uint32_t aCount);

  nsCOMPtr<nsIInputStream> mSource;
};

#endif
