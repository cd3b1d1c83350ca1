/*
 * Fills a string from the stream in steps of at most kReadStep, growing it again only after the
 * previous step has been read in full.
 */
#include "streams/AMFReadLimits.h"

#include <algorithm>

#include "nsString.h"

namespace vemto::amf {

nsresult ReadText(nsIAMFInputStream* aStream, uint32_t aLength, nsACString& aText) {
  aText.Truncate();
  uint32_t done = 0;
  while (done < aLength) {
    // 130000 bytes are read as 65536 and then 64464.
    uint32_t step = std::min(aLength - done, kReadStep);
    if (!aText.SetLength(done + step, mozilla::fallible)) return NS_ERROR_OUT_OF_MEMORY;
    nsresult rv = aStream->ReadBytes(step, reinterpret_cast<uint8_t*>(aText.BeginWriting() + done));
    if (NS_FAILED(rv)) return rv;
    done += step;
  }
  return NS_OK;
}

}  // namespace vemto::amf
