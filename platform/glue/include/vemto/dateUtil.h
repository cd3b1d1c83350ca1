// ISO 8601 date-and-time texts to and from NSPR's exploded times, for time
// stamps kept as text, such as "2024-03-05T14:07:09Z".
#ifndef VEMTO_GLUE_DATEUTIL_H
#define VEMTO_GLUE_DATEUTIL_H

#include <prtime.h>

#include "nsStringFwd.h"
#include "nscore.h"

class dateUtil {
 public:
  // Replaces aText with "YYYY-MM-DDThh:mm:ss" and, with aWithZone, the zone
  // of aTime's parameters: "Z" for UTC, else "+hh:mm" or "-hh:mm". Time
  // stamps are kept to the second: microseconds are not written.
  // NS_ERROR_INVALID_ARG, aText unchanged, for fields that make no date: a
  // year outside 0 to 9999, a day the month does not have, a time outside
  // 00:00:00 to 23:59:59, or (with aWithZone) a zone offset that is not in
  // whole minutes or beyond 23:59.
  static nsresult formatIsoDateTime(const PRExplodedTime& aTime, nsACString& aText, bool aWithZone);

  // Reads "YYYY-MM-DDThh:mm:ss", then optionally a fraction of a second
  // ("." or "," and digits; microseconds are kept) and a zone ("Z", "+hh:mm",
  // "+hhmm" or "+hh", or the same with "-"). The fields are the text's, the
  // zone goes into tm_params (none: UTC), and the weekday and day of the
  // year are worked out. NS_ERROR_ILLEGAL_VALUE, aTime unchanged, for any
  // other text: another form, a field out of range, a day the month does
  // not have, or anything after the zone.
  static nsresult parseIsoDateTime(const nsACString& aText, PRExplodedTime* aTime);
};

#endif
