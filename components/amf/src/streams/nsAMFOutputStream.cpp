/*
 * Encodes numbers, strings and raw bytes in big-endian form onto a host stream. Init supplies the
 * target once, and every method ends in Write, which treats a partly accepted block as a failure.
 * Strings go out as a length followed by their bytes, in two separate writes, so a failure between
 * them leaves the length already sent.
 */
#include "streams/nsAMFOutputStream.h"

#include <bit>
#include <cstdint>

#include "Log4Sequence.h"
#include "nsString.h"

namespace {

// The bits are widened to 64 so that one loop serves all sizes; a double is reinterpreted, not
// rounded to an integer. For two bytes the shifts are 8 and 0, so 0x1234 goes out as 0x12 0x34.
template <class T>
nsresult WriteBigEndian(T aValue, auto&& aWrite) {
  uint64_t bits;
  if constexpr (sizeof(T) == 8)
    bits = std::bit_cast<uint64_t>(aValue);
  else
    bits = aValue;
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = uint8_t(bits >> (8 * (sizeof(T) - 1 - i)));
  return aWrite(bytes, uint32_t(sizeof bytes));
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFOutputStream, nsIAMFOutputStream)

NS_IMETHODIMP nsAMFOutputStream::Init(nsIOutputStream* aTarget) {
  if (mTarget) return NS_ERROR_FAILURE;
  NS_ENSURE_ARG_POINTER(aTarget);
  mTarget = aTarget;
  return NS_OK;
}

nsresult nsAMFOutputStream::Write(const void* aData, uint32_t aCount) {
  // An empty write succeeds without a target, and aData may then be null.
  if (aCount == 0) return NS_OK;
  NS_ENSURE_STATE(mTarget);
  uint32_t written = 0;
  nsresult rv = mTarget->Write(static_cast<const char*>(aData), aCount, &written);
  NS_ENSURE_SUCCESS(rv, rv);
  return written == aCount ? NS_OK : NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsAMFOutputStream::WriteBytes(uint32_t aCount, const uint8_t* aData) {
  return Write(aData, aCount);
}

NS_IMETHODIMP nsAMFOutputStream::WriteByte(uint8_t aValue) { return Write(&aValue, 1); }

NS_IMETHODIMP nsAMFOutputStream::WriteInt16(uint16_t aValue) {
  return WriteBigEndian(aValue, [this](const uint8_t* b, uint32_t n) { return Write(b, n); });
}

NS_IMETHODIMP nsAMFOutputStream::WriteInt32(uint32_t aValue) {
  return WriteBigEndian(aValue, [this](const uint8_t* b, uint32_t n) { return Write(b, n); });
}

NS_IMETHODIMP nsAMFOutputStream::WriteDouble(double aValue) {
  return WriteBigEndian(aValue, [this](const uint8_t* b, uint32_t n) { return Write(b, n); });
}

// Writes a variable-length integer of one to four bytes, high bits first, where a set top bit in
// the first three bytes means another follows. 300 becomes 0x82 0x2C, and 0x200000 becomes 0x80
// 0xC0 0x80 0x00. Values above 0x1FFFFFFF do not fit in 29 bits and fail before anything is
// written.
NS_IMETHODIMP nsAMFOutputStream::WriteU29(uint32_t aValue) {
  uint8_t bytes[4];
  uint32_t n = 0;
  if (aValue < 0x80) {
    bytes[n++] = uint8_t(aValue);
  } else if (aValue < 0x4000) {
    // No mask is needed here: a value below 0x4000 leaves at most seven bits after the shift.
    bytes[n++] = uint8_t(0x80 | (aValue >> 7));
    bytes[n++] = uint8_t(aValue & 0x7F);
  } else if (aValue < 0x200000) {
    bytes[n++] = uint8_t(0x80 | ((aValue >> 14) & 0x7F));
    bytes[n++] = uint8_t(0x80 | ((aValue >> 7) & 0x7F));
    bytes[n++] = uint8_t(aValue & 0x7F);
  } else if (aValue <= 0x1FFFFFFF) {
    // The fourth byte carries eight bits.
    bytes[n++] = uint8_t(0x80 | ((aValue >> 22) & 0x7F));
    // The shifts are 22, 15 and 8 rather than multiples of seven because the last byte takes eight
    // bits.
    bytes[n++] = uint8_t(0x80 | ((aValue >> 15) & 0x7F));
    bytes[n++] = uint8_t(0x80 | ((aValue >> 8) & 0x7F));
    bytes[n++] = uint8_t(aValue & 0xFF);
  } else {
    return NS_ERROR_FAILURE;
  }
  return Write(bytes, n);
}

NS_IMETHODIMP nsAMFOutputStream::WriteUTF(const nsACString& aText) {
  // A longer text is refused before its length is written, since the cast below would cut it to 16
  // bits.
  if (aText.Length() > 0xFFFF) return NS_ERROR_FAILURE;
  nsresult rv = WriteInt16(uint16_t(aText.Length()));
  NS_ENSURE_SUCCESS(rv, rv);
  return Write(aText.BeginReading(), aText.Length());
}

NS_IMETHODIMP nsAMFOutputStream::WriteLongUTF(const nsACString& aText) {
  nsresult rv = WriteInt32(aText.Length());
  NS_ENSURE_SUCCESS(rv, rv);
  return Write(aText.BeginReading(), aText.Length());
}
