#include "files/HttpDate.h"

#include "prtime.h"

namespace vemto::httpengine {

namespace {

constexpr uint32_t kBufferSize = 35;

constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char* TwoDigits(char* aOut, int aValue) {
  aOut[0] = char('0' + aValue / 10);
  aOut[1] = char('0' + aValue % 10);
  return aOut + 2;
}

// Writes the text of `aMicroseconds` into `aBuffer` (35 bytes); returns its
// length.
uint32_t FormatHttpDate(int64_t aMicroseconds, char* aBuffer) {
  PRExplodedTime exploded;
  PR_ExplodeTime(aMicroseconds, PR_GMTParameters, &exploded);
  if (exploded.tm_year < 1000 || exploded.tm_year > 9999) {
    // Rare years keep the general formatter's spelling.
    return PR_FormatTimeUSEnglish(aBuffer, kBufferSize, "%a, %d %b %Y %H:%M:%S GMT", &exploded);
  }
  // Written by hand: a listing formats thousands of these.
  char* out = aBuffer;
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
  return uint32_t(out - aBuffer);
}

}  // namespace

nsCString HttpDate(int64_t aMicroseconds) {
  // The answers of one file repeat its modification time: each thread keeps
  // the text of the last time it was asked for. The key is the whole value
  // asked for, so a changed time is always formatted anew. Plain data only,
  // so nothing is left to destroy when the module goes while threads live.
  struct LastText {
    bool known = false;
    int64_t microseconds = 0;
    uint32_t length = 0;
    char text[kBufferSize];
  };
  thread_local LastText last;
  if (!last.known || last.microseconds != aMicroseconds) {
    last.length = FormatHttpDate(aMicroseconds, last.text);
    last.microseconds = aMicroseconds;
    last.known = true;
  }
  return nsCString(last.text, last.length);
}

}  // namespace vemto::httpengine
