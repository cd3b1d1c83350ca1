/*
 * Counts the certificates added since the last Clear; an Add that fails, on its input or on the
 * recording file, leaves the count unchanged.
 */
#include "RecordingClientCerts.h"

#include <cstdio>
#include <cstdlib>

NS_IMPL_ISUPPORTS(RecordingClientCerts, nsINetworkClientCerts)

NS_IMETHODIMP RecordingClientCerts::GetCount(uint32_t* aCount) {
  if (!aCount) return NS_ERROR_INVALID_POINTER;
  *aCount = mCount;
  return NS_OK;
}

NS_IMETHODIMP RecordingClientCerts::Clear() {
  mCount = 0;
  return NS_OK;
}

NS_IMETHODIMP RecordingClientCerts::Add(uint32_t aLength, uint8_t* aBytes) {
  if (!aLength) return NS_ERROR_INVALID_ARG;
  if (!aBytes) return NS_ERROR_INVALID_POINTER;
  if (const char* path = getenv("VEMTO_CLIENTCERTS_RECORD")) {
    FILE* file = fopen(path, "wb");
    if (!file) return NS_ERROR_FAILURE;
    const bool whole = fwrite(aBytes, 1, aLength, file) == aLength;
    // fclose comes first in the condition so that the file is closed even after a short write, and
    // buffered bytes may fail to reach it only then.
    if (fclose(file) != 0 || !whole) return NS_ERROR_FAILURE;
  }
  ++mCount;
  return NS_OK;
}
