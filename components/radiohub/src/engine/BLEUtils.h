// Text helpers of the engine and the registry.
#ifndef RADIOHUB_ENGINE_BLEUTILS_H
#define RADIOHUB_ENGINE_BLEUTILS_H

#include <cstdint>

#include "nsError.h"
#include "nsString.h"

// The number at the start of `aText` in `aRadix` (10 or 16). The text loses
// its leading "0" characters in place. An empty text gives -1 and
// NS_ERROR_FAILURE; a text of zeros only gives 0 (and is left empty); a text
// that does not begin with a number gives 0 and NS_ERROR_FAILURE; another
// radix gives 0 and NS_ERROR_INVALID_ARG. What follows the number is
// ignored, as a scan with "%i" or "%x" would: callers that need a whole
// field of digits check it themselves.
int32_t ConvertZeroPaddedStringToInteger(nsACString& aText, nsresult* aRv, uint32_t aRadix);

// `aValue` as "%x" (16), "%d" (10) or "%o" (8) with "0" in front up to two
// characters, appended to `aOut`; another radix appends "00".
nsresult AppendZeroPaddedNumber(int32_t aValue, nsACString& aOut, uint32_t aRadix);

// Reverses the order of the two-digit groups in place ("0A1B2C" becomes
// "2C1B0A"); a text of odd length fails and stays as it was.
nsresult SwapHexaStringByteOrder(nsACString& aHex);

// A module command as it may be logged: the value written into an
// authentication characteristic (the hub's own or the device's) is masked.
nsCString LoggableCommand(const nsACString& aCommand);

#endif
