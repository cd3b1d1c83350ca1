#include "files/HttpDate.h"

#include "prtime.h"

namespace vemto::httpengine {

namespace {

constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char* TwoDigits(char* aOut, int aValue) {
  aOut[0] = char('0' + aValue / 10);
  aOut[1] = char('0' + aValue % 10);
  return aOut + 2;
}

}  // namespace

nsCString HttpDate(int64_t aMicroseconds) {
  PRExplodedTime exploded;
  PR_ExplodeTime(aMicroseconds, PR_GMTParameters, &exploded);
  char buffer[35];
  if (exploded.tm_year < 1000 || exploded.tm_year > 9999) {
    // Rare years keep the general formatter's spelling.
    const uint32_t length =
        PR_FormatTimeUSEnglish(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &exploded);
    return nsCString(buffer, length);
  }
  // Written by hand: a listing formats thousands of these.
  char* out = buffer;
  for (int i = 0; i < 3; ++i) *out++ = kDays[exploded.tm_wday][i];
  *out++ = ',';
  *out++ = ' ';
  out = TwoDigits(out, exploded.tm_mday);
  *out++ = ' ';
  for (int i = 0; i < 3; ++i) *out++ = kMonths[exploded.tm_month][i];
  *out++ = ' ';
  out = TwoDigits(out, exploded.tm_year / 100);
  out = TwoDigits(out, exploded.tm_year % 100);
  *out++ = ' ';
  out = TwoDigits(out, exploded.tm_hour);
  *out++ = ':';
  out = TwoDigits(out, exploded.tm_min);
  *out++ = ':';
  out = TwoDigits(out, exploded.tm_sec);
  for (const char c : {' ', 'G', 'M', 'T'}) *out++ = c;
  return nsCString(buffer, uint32_t(out - buffer));
}

}  // namespace vemto::httpengine
