// Serial numbers (PSN) between the hexadecimal form of the registry,
// AAABCCCC (A 12 bits, B 4 bits, C 16 bits), and the decimal form of
// callers, AAAAB-CCCCC.
//
// Both forms are checked whole before anything is converted: the group
// scan alone would take "2x456" as 2, a sign or a blank as part of a number,
// and write a B above 9 as 9, each naming another device than the text.
#include "engine/BLEUtils.h"
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"

namespace {

constexpr uint32_t kDecimalLength = 11;
constexpr uint32_t kHexLength = 8;
constexpr int32_t kMaxA = 0xFFF;
constexpr int32_t kMaxC = 0xFFFF;

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of one field of digits (already checked); what the group rule
// gives for them.
int32_t FieldValue(const nsACString& aPsn, uint32_t aStart, uint32_t aLength, uint32_t aRadix,
                   nsresult* aRv) {
  nsCString field(Substring(aPsn, aStart, aLength));
  return ConvertZeroPaddedStringToInteger(field, aRv, aRadix);
}

}  // namespace

nsresult nsRadioHub::ConvertDecVemtoPsnToHex(nsACString& aPsn) {
  if (aPsn.IsEmpty()) {
    LOG4_DEBUG(mLogger, "Psn is empty");
    return NS_OK;
  }
  bool digits = aPsn.Length() == kDecimalLength;
  for (uint32_t i = 0; digits && i < kDecimalLength; ++i)
    digits = i == 5 || IsDecimalDigit(aPsn.CharAt(i));  // character 5 is not looked at
  nsresult rv = digits ? NS_OK : NS_ERROR_FAILURE;
  const int32_t a = digits ? FieldValue(aPsn, 0, 4, 10, &rv) : 0;
  const int32_t b = digits ? FieldValue(aPsn, 4, 1, 10, &rv) : 0;
  const int32_t c = digits ? FieldValue(aPsn, 6, 5, 10, &rv) : 0;
  if (NS_FAILED(rv) || a > kMaxA || c > kMaxC) {
    LOG4_WARN(mLogger, "ConvertDecVemtoPsnToHex Wrong psn to convert");
    return NS_ERROR_FAILURE;
  }
  aPsn.Truncate();
  aPsn.AppendPrintf("%03X%X%04X", a, b, c);
  return NS_OK;
}

nsresult nsRadioHub::ConvertHexVemtoPsnToDec(nsACString& aPsn) {
  if (aPsn.IsEmpty()) {
    LOG4_DEBUG(mLogger, "Psn is empty");
    return NS_OK;
  }
  bool digits = aPsn.Length() == kHexLength;
  for (uint32_t i = 0; digits && i < kHexLength; ++i) digits = IsHexDigit(aPsn.CharAt(i));
  nsresult rv = digits ? NS_OK : NS_ERROR_FAILURE;
  const int32_t a = digits ? FieldValue(aPsn, 0, 3, 16, &rv) : 0;
  const int32_t b = digits ? FieldValue(aPsn, 3, 1, 16, &rv) : 0;
  const int32_t c = digits ? FieldValue(aPsn, 4, 4, 16, &rv) : 0;
  // The decimal form has one digit for B: a larger B has no decimal form.
  if (NS_FAILED(rv) || b > 9) {
    LOG4_WARN(mLogger, "ConvertHexVemtoPsnToDec Wrong psn to convert");
    return NS_ERROR_FAILURE;
  }
  aPsn.Truncate();
  aPsn.AppendPrintf("%04d%d-%05d", a, b, c);
  return NS_OK;
}
