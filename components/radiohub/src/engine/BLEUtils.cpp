/*
 * Reads numbers out of module text, reverses the byte order of hexadecimal text and prepares
 * commands for the log. The functions share no state: the number reader and the byte swap change
 * the text they are given, while the log form is a new string.
 */
#include "engine/BLEUtils.h"

#include <prprf.h>

#include "vemto/SecretPrefs.h"

int32_t ConvertZeroPaddedStringToInteger(nsACString& aText, nsresult* aRv, uint32_t aRadix) {
  if (aRadix != 10 && aRadix != 16) {
    *aRv = NS_ERROR_INVALID_ARG;
    return 0;
  }
  if (aText.IsEmpty()) {
    *aRv = NS_ERROR_FAILURE;
    return -1;
  }
  uint32_t zeros = 0;
  while (zeros < aText.Length() && aText.CharAt(zeros) == '0') ++zeros;
  // With the zeros gone "%i" cannot take the text as octal: "010" becomes "10" and gives 10, not
  // 8.
  aText.Cut(0, zeros);
  if (aText.IsEmpty()) {
    *aRv = NS_OK;
    return 0;
  }
  PRInt32 value = 0;
  const nsCString text(aText);  // the scan needs a terminated text
  if (PR_sscanf(text.get(), aRadix == 16 ? "%x" : "%i", &value) != 1) {
    *aRv = NS_ERROR_FAILURE;
    return 0;
  }
  *aRv = NS_OK;
  return value;
}

nsresult SwapHexaStringByteOrder(nsACString& aHex) {
  if (aHex.Length() % 2) return NS_ERROR_FAILURE;
  nsAutoCString swapped;
  for (uint32_t pair = aHex.Length(); pair >= 2; pair -= 2)
    swapped.Append(Substring(aHex, pair - 2, 2));
  aHex = swapped;
  return NS_OK;
}

nsCString LoggableCommand(const nsACString& aCommand) {
  static const char* const kSecretWrites[] = {"SUW,", "CUWV,00000000000000004000000003564D54,"};
  for (const char* prefix : kSecretWrites) {
    if (!StringBeginsWith(aCommand, nsDependentCString(prefix))) continue;
    // Both prefixes end in a comma, so one is always found. The cut also drops the line feed,
    // which is put back below.
    const int32_t valueStart = aCommand.RFindChar(',') + 1;
    nsCString shown(Substring(aCommand, 0, valueStart));
    shown.Append(vemto::LoggedValue("", "", true).c_str());
    shown.Append('\n');
    return shown;
  }
  return nsCString(aCommand);
}
