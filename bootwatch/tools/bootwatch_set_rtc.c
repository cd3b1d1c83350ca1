/* Sets the hardware clock to a given time, moving the keepalive stamp with
 * it. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bootwatch.h"
#include "clock_operations.h"
#include "tool_support.h"

/* "DD_MM_YYYY_HH_MM_SS": six numbers of digits only (the year up to four,
 * the others up to two) forming a valid time. */
static int parse_time(const char* text, struct tm* time) {
  static const int kWidths[6] = {2, 2, 4, 2, 2, 2};
  int fields[6];
  const char* c = text;
  for (int i = 0; i < 6; i++) {
    char digits[5] = {0};
    size_t length = strspn(c, "0123456789");
    if (length == 0 || length > (size_t)kWidths[i]) return 0;
    memcpy(digits, c, length);
    unsigned long parsed;
    if (!parse_digits(digits, 10, &parsed)) return 0;
    fields[i] = (int)parsed;
    c += length;
    if (*c != (i < 5 ? '_' : '\0')) return 0;
    c++;
  }
  memset(time, 0, sizeof *time);
  time->tm_mday = fields[0];
  time->tm_mon = fields[1];
  time->tm_year = fields[2] - 1900;
  time->tm_hour = fields[3];
  time->tm_min = fields[4];
  time->tm_sec = fields[5];
  if (!valid_tm(time)) return 0;
  time->tm_year = fields[2];
  return 1;
}

int main(int argc, char* argv[]) {
  static const char kUsage[] = "Usage: %s [-dDD_MM_YYYY_HH_MM_SS]\n";
  struct tm time;
  int have_time = 0, option;
  opterr = 0;
  while ((option = getopt(argc, argv, "d:")) != -1) {
    if (option == '?') return usage(kUsage, argv[0]);
    /* The first usable -d counts; the others are skipped. */
    if (!have_time) have_time = parse_time(optarg, &time);
  }
  if (!have_time) return usage(kUsage, argv[0]);
  return set_rtc_time(time.tm_year, time.tm_mon, time.tm_mday, time.tm_hour, time.tm_min,
                      time.tm_sec);
}
