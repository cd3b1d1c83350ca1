// The value of the connected device's Current Time characteristic (2A2B):
// year (two bytes, least significant first), month, day, hours, minutes,
// seconds, day of week (Monday 1 .. Sunday 7), 256ths of a second and the
// adjust reason, in local time, as lower-case hexadecimal text ended by a
// line feed, ready for "CUWV,2A2B,".
#include <algorithm>
#include <ctime>

#include "Log4Sequence.h"
#include "engine/BLEUtils.h"
#include "hub/nsRadioHub.h"
#include "vemto/Clock.h"

nsresult AppendZeroPaddedNumber(int32_t aValue, nsACString& aOut, uint32_t aRadix) {
  const char* format = aRadix == 16 ? "%x" : aRadix == 10 ? "%d" : aRadix == 8 ? "%o" : nullptr;
  nsAutoCString text;
  if (format)
    text.AppendPrintf(format, aValue);
  else
    text.AssignLiteral("00");
  while (text.Length() < 2) text.Insert('0', 0);
  aOut.Append(text);
  return NS_OK;
}

nsresult nsRadioHub::GetBLECurrentTimeCharacteristicValue(nsCString& aValue) {
  LOG4_DEBUG(mLogger, "Begin %s", "GetBLECurrentTimeCharacteristicValue");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  aValue.Truncate();
  const int64_t now = vemto::clock::NowMicroseconds();
  const time_t seconds = static_cast<time_t>(now / 1000000);
  const int32_t micros = static_cast<int32_t>(now % 1000000);
  tm local{};
  localtime_r(&seconds, &local);

  nsAutoCString year;
  year.AppendPrintf("%x", local.tm_year + 1900);
  while (year.Length() < 4) year.Insert('0', 0);
  SwapHexaStringByteOrder(year);
  aValue.Append(year);
  for (int32_t field : {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                        local.tm_wday == 0 ? 7 : local.tm_wday, std::min(micros / 3906, 255)})
    AppendZeroPaddedNumber(field, aValue, 16);
  aValue.AppendLiteral("00\n");
  LOG4_DEBUG(mLogger, "CurrentTimeCharac value %s size %u", aValue.get(), aValue.Length());
  LOG4_DEBUG(mLogger, "End %s", "GetBLECurrentTimeCharacteristicValue");
  return NS_OK;
}
