/*
 * Decodes AMF3's variable-length integer and the string header packed into it, and opens text as
 * an input stream.
 */
#include "codec/AMF3Tables.h"

#include <limits>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIStringInputStream.h"

namespace vemto::amf {

// Bytes 0x81 0x00 give (1 << 7) | 0 = 128. On a failed read aValue is left untouched.
nsresult ReadU29(nsIAMFInputStream* aStream, uint32_t* aValue) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    nsresult rv = aStream->ReadByte(&byte);
    NS_ENSURE_SUCCESS(rv, rv);
    if (i == 3) {
      // The fourth byte has no continuation bit, so it adds eight bits to the earlier 21, making
      // 29.
      value = (value << 8) | byte;
      break;
    }
    value = (value << 7) | (byte & 0x7F);
    if (!(byte & 0x80)) break;
  }
  *aValue = value;
  return NS_OK;
}

nsresult ReadStringHeader(nsIAMFInputStream* aStream, bool& aReference, uint32_t& aValue) {
  uint32_t header = 0;
  nsresult rv = ReadU29(aStream, &header);
  NS_ENSURE_SUCCESS(rv, rv);
  // Header 0x07 means three inline bytes follow; 0x04 refers to table entry 2.
  aReference = !(header & 1);
  aValue = header >> 1;
  return NS_OK;
}

nsresult ShareAsStream(const nsACString& aData, nsCOMPtr<nsIInputStream>& aStream) {
  // The string stream shares at most what a 32-bit signed length holds.
  NS_ENSURE_TRUE(aData.Length() <= uint32_t(std::numeric_limits<int32_t>::max()), NS_ERROR_FAILURE);
  static constexpr nsCID kStringInputStreamCID = NS_STRINGINPUTSTREAM_CID;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIStringInputStream> input = do_CreateInstance(kStringInputStreamCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The stream does not copy the text, so aData's buffer must outlive it.
  rv = input->ShareData(aData.BeginReading(), int32_t(aData.Length()));
  NS_ENSURE_SUCCESS(rv, rv);
  aStream = input;
  return NS_OK;
}

}  // namespace vemto::amf
