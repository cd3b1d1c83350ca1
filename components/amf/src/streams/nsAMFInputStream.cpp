/*
 * Decodes big-endian numbers, length-prefixed strings and raw bytes from a host stream. Init has
 * to succeed before anything can be fetched. Every fetch ends in Read, which either fills the
 * whole request or fails; strings get there through ReadText, which calls back into ReadBytes.
 * Nothing is pushed back, so bytes taken before a failure are gone from the source.
 */
#include "streams/nsAMFInputStream.h"

#include <prmem.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIBufferedInputStream.h"
#include "nsStreamUtils.h"
#include "nsString.h"
#include "streams/AMFReadLimits.h"

namespace {

constexpr uint32_t kSourceBufferSize = 4096;

// The value is assembled in 64 bits whatever T is: the bytes 0x12 0x34 give 0x12, then 0x1234. An
// eight-byte T takes over the bit pattern instead of being converted, which is what keeps a double
// intact.
template <class T>
T FromBigEndian(const uint8_t (&aBytes)[sizeof(T)]) {
  uint64_t value = 0;
  for (uint8_t byte : aBytes) value = (value << 8) | byte;
  if constexpr (sizeof(T) == 8)
    return std::bit_cast<T>(value);
  else
    return T(value);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFInputStream, nsIAMFInputStream)

NS_IMETHODIMP nsAMFInputStream::Init(nsIInputStream* aSource) {
  // mSource is set only where Init succeeds, so a failed Init can be repeated but a successful one
  // cannot.
  if (mSource) return NS_ERROR_FAILURE;
  NS_ENSURE_ARG_POINTER(aSource);
  // Read depends on ReadSegments, which unbuffered streams need not implement, so such a source
  // gets a buffered wrapper.
  if (NS_InputStreamIsBuffered(aSource)) {
    mSource = aSource;
    return NS_OK;
  }
  nsresult rv = NS_OK;
  nsCOMPtr<nsIBufferedInputStream> buffered =
      do_CreateInstance("@mozilla.org/network/buffered-input-stream;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = buffered->Init(aSource, kSourceBufferSize);
  NS_ENSURE_SUCCESS(rv, rv);
  mSource = buffered;
  return NS_OK;
}

nsresult nsAMFInputStream::Read(char* aBuffer, uint32_t aCount) {
  NS_ENSURE_STATE(mSource);
  // A source may hand out fewer bytes than it has per call (one byte at a
  // time, in the worst case); only a call that yields nothing is the end.
  uint32_t done = 0;
  while (done < aCount) {
    uint32_t got = 0;
    // The copy callback counts its offset from zero in each call, so done carries the position
    // between calls. If 8 bytes are wanted and 3 arrive, the next call asks for 5 at aBuffer + 3.
    nsresult rv =
        mSource->ReadSegments(NS_CopySegmentToBuffer, aBuffer + done, aCount - done, &got);
    NS_ENSURE_SUCCESS(rv, rv);
    if (got == 0) return NS_ERROR_FAILURE;
    done += got;
  }
  return NS_OK;
}

NS_IMETHODIMP nsAMFInputStream::ReadByte(uint8_t* aValue) {
  return Read(reinterpret_cast<char*>(aValue), 1);
}

NS_IMETHODIMP nsAMFInputStream::ReadInt16(uint16_t* aValue) {
  uint8_t bytes[2];
  // Reading into a local array first leaves *aValue untouched when the data ends early.
  nsresult rv = Read(reinterpret_cast<char*>(bytes), sizeof bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  *aValue = FromBigEndian<uint16_t>(bytes);
  return NS_OK;
}

NS_IMETHODIMP nsAMFInputStream::ReadInt32(uint32_t* aValue) {
  uint8_t bytes[4];
  nsresult rv = Read(reinterpret_cast<char*>(bytes), sizeof bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  *aValue = FromBigEndian<uint32_t>(bytes);
  return NS_OK;
}

NS_IMETHODIMP nsAMFInputStream::ReadDouble(double* aValue) {
  uint8_t bytes[8];
  nsresult rv = Read(reinterpret_cast<char*>(bytes), sizeof bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  *aValue = FromBigEndian<double>(bytes);
  return NS_OK;
}

// The prefix counts bytes, at most 65535, so the text always fits in a single step of ReadText.
NS_IMETHODIMP nsAMFInputStream::ReadUTF(nsACString& aText) {
  uint16_t length = 0;
  nsresult rv = ReadInt16(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  return vemto::amf::ReadText(this, length, aText);
}

NS_IMETHODIMP nsAMFInputStream::ReadLongUTF(nsACString& aText) {
  uint32_t length = 0;
  nsresult rv = ReadInt32(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  return vemto::amf::ReadText(this, length, aText);
}

NS_IMETHODIMP nsAMFInputStream::ReadBytes(uint32_t aCount, uint8_t* aBuffer) {
  if (aCount == 0) return NS_OK;
  return Read(reinterpret_cast<char*>(aBuffer), aCount);
}

// A count of zero succeeds with a null buffer. On success the caller owns the block, which comes
// from PR_Realloc and is released with PR_Free.
NS_IMETHODIMP nsAMFInputStream::ReadAllocatedBytes(uint32_t aCount, uint8_t** aBuffer) {
  *aBuffer = nullptr;
  // Grown step by step as the bytes arrive, like a string (see ReadString).
  uint32_t done = 0;
  while (done < aCount) {
    uint32_t step = std::min(aCount - done, vemto::amf::kReadStep);
    // With a null pointer this is a plain allocation. When it fails, the old block is still
    // allocated, so it has to be freed below.
    auto* grown = static_cast<uint8_t*>(PR_Realloc(*aBuffer, done + step));
    if (!grown) {
      PR_Free(*aBuffer);
      *aBuffer = nullptr;
      return NS_ERROR_OUT_OF_MEMORY;
    }
    *aBuffer = grown;
    nsresult rv = Read(reinterpret_cast<char*>(grown + done), step);
    if (NS_FAILED(rv)) return rv;
    done += step;
  }
  return NS_OK;
}
