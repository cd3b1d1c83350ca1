/*
 * Turns broken-down NSPR times into ISO 8601 text and back. Both directions share IsDate and
 * IsTimeOfDay, so they accept the same years 0 to 9999 and the same clock range. Formatting checks
 * the fields before it builds the text; parsing walks an IsoReader over the input and checks the
 * numbers afterwards. Clock fields stay local to their offset in both directions: neither shifts
 * them to UTC. The output argument is assigned last, so a refused input leaves it as it was.
 */
#include "vemto/dateUtil.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "nsError.h"
#include "nsString.h"

namespace {

// The largest offset is 23:59, or 1439 minutes; a full day, 1440, is refused.
constexpr int kMaxZoneMinutes = 23 * 60 + 59;

std::chrono::year_month_day CalendarDate(int year, int month0, int mday) {
  return std::chrono::year{year} / std::chrono::month{unsigned(month0 + 1)} /
         std::chrono::day{unsigned(mday)};
}

bool IsDate(int year, int month0, int mday) {
  // The range tests must come first: chrono's month and day reliably hold only 0 to 255, so a wild
  // value could otherwise turn into a valid one. ok() then refuses days the month lacks, such as
  // 31 April or 29 February 2023.
  return year >= 0 && year <= 9999 && month0 >= 0 && month0 <= 11 && mday >= 1 && mday <= 31 &&
         CalendarDate(year, month0, mday).ok();
}

bool IsTimeOfDay(int hour, int min, int sec) {
  return hour >= 0 && hour <= 23 && min >= 0 && min <= 59 && sec >= 0 && sec <= 59;
}

// Reads the text from left to right; every step fails once one has failed.
class IsoReader {
 public:
  explicit IsoReader(std::string_view text) : mText(text) {}

  bool Digits(size_t count, int* value) {
    // mPos never passes the end, so this subtraction cannot wrap. A failure leaves both the
    // position and *value untouched.
    if (mText.size() - mPos < count) return false;
    int result = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = mText[mPos + i];
      if (c < '0' || c > '9') return false;
      result = result * 10 + (c - '0');
    }
    mPos += count;
    *value = result;
    return true;
  }
  bool Char(char c) {
    if (!Peek(c)) return false;
    ++mPos;
    return true;
  }
  bool Peek(char c) const { return mPos < mText.size() && mText[mPos] == c; }
  bool AtEnd() const { return mPos == mText.size(); }

  // The digits after the separator, as microseconds; those beyond the sixth
  // are read and dropped.
  bool Fraction(int* usec) {
    size_t count = 0;
    int value = 0;
    while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') {
      // Stopping at six digits keeps value at 999999 or less, so a long fraction cannot overflow
      // the int.
      if (count < 6) value = value * 10 + (mText[mPos] - '0');
      ++count;
      ++mPos;
    }
    // Scales short fractions up to microseconds: ".5" gives value 5 and count 1, and five
    // multiplications make 500000.
    for (size_t i = count; i < 6; ++i) value *= 10;
    *usec = value;
    return count > 0;
  }

  // "Z", "+hh:mm", "+hhmm", "+hh" (or "-"), as seconds east of UTC.
  bool Zone(int* offsetSeconds) {
    if (Char('Z')) {
      *offsetSeconds = 0;
      return true;
    }
    int sign = Char('+') ? 1 : Char('-') ? -1 : 0;
    int hours = 0;
    int minutes = 0;
    if (sign == 0 || !Digits(2, &hours)) return false;
    if (!AtEnd()) {
      // The result is ignored because the colon is optional; after "+01:" the missing minutes
      // still make Digits fail.
      Char(':');  // "+hh:mm" or "+hhmm"
      if (!Digits(2, &minutes)) return false;
    }
    if (hours > 23 || minutes > 59) return false;
    *offsetSeconds = sign * (hours * 3600 + minutes * 60);
    return true;
  }

 private:
  std::string_view mText;
  size_t mPos = 0;
};

}  // namespace

nsresult dateUtil::formatIsoDateTime(const PRExplodedTime& aTime, nsACString& aText,
                                     bool aWithZone) {
  if (!IsDate(aTime.tm_year, aTime.tm_month, aTime.tm_mday) ||
      !IsTimeOfDay(aTime.tm_hour, aTime.tm_min, aTime.tm_sec)) {
    return NS_ERROR_INVALID_ARG;
  }
  char zone[16] = "";
  if (aWithZone) {
    int offset = aTime.tm_params.tp_gmt_offset + aTime.tm_params.tp_dst_offset;
    int magnitude = offset < 0 ? -offset : offset;
    // The text has no place for seconds, so an offset of 30 is refused rather than rounded.
    if (offset % 60 != 0 || magnitude / 60 > kMaxZoneMinutes) return NS_ERROR_INVALID_ARG;
    if (offset == 0) {
      zone[0] = 'Z';
      zone[1] = '\0';
    } else {
      // For -19800 the magnitude is 19800: 19800 / 3600 is 5 and 330 % 60 is 30, giving "-05:30".
      std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                    magnitude / 60 % 60);
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", int(aTime.tm_year),
                aTime.tm_month + 1, aTime.tm_mday, aTime.tm_hour, aTime.tm_min, aTime.tm_sec, zone);
  aText.Assign(text);
  return NS_OK;
}

nsresult dateUtil::parseIsoDateTime(const nsACString& aText, PRExplodedTime* aTime) {
  if (!aTime) return NS_ERROR_NULL_POINTER;
  IsoReader reader(std::string_view(aText.BeginReading(), aText.Length()));
  int year = 0, month = 0, mday = 0, hour = 0, min = 0, sec = 0;
  int usec = 0;
  int offset = 0;
  bool ok = reader.Digits(4, &year) && reader.Char('-') && reader.Digits(2, &month) &&
            reader.Char('-') && reader.Digits(2, &mday) && reader.Char('T') &&
            reader.Digits(2, &hour) && reader.Char(':') && reader.Digits(2, &min) &&
            reader.Char(':') && reader.Digits(2, &sec);
  if (ok && (reader.Peek('.') || reader.Peek(','))) {
    ok = (reader.Char('.') || reader.Char(',')) && reader.Fraction(&usec);
  }
  // Text that ends after the seconds or the fraction has no zone and keeps offset 0, as if it said
  // "Z".
  if (ok && !reader.AtEnd()) ok = reader.Zone(&offset);
  // AtEnd refuses anything left after the zone. Month "00" becomes -1 here and fails in IsDate.
  if (!ok || !reader.AtEnd() || !IsDate(year, month - 1, mday) || !IsTimeOfDay(hour, min, sec)) {
    return NS_ERROR_ILLEGAL_VALUE;
  }

  using namespace std::chrono;
  const sys_days day{CalendarDate(year, month - 1, mday)};
  const sys_days newYear{CalendarDate(year, 0, 1)};
  PRExplodedTime result{};
  result.tm_usec = usec;
  result.tm_sec = sec;
  result.tm_min = min;
  result.tm_hour = hour;
  result.tm_mday = mday;
  result.tm_month = month - 1;
  result.tm_year = PRInt16(year);
  result.tm_wday = PRInt8(weekday{day}.c_encoding());
  // Days since 1 January, counted from 0: 5 March 2024 is 31 + 29 + 4 = 64.
  result.tm_yday = PRInt16((day - newYear).count());
  // The whole offset goes here and the daylight part is 0; formatIsoDateTime adds the two, so the
  // text comes back with the same zone.
  result.tm_params.tp_gmt_offset = offset;
  result.tm_params.tp_dst_offset = 0;
  *aTime = result;
  return NS_OK;
}
