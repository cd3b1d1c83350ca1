/*
 * Checks the ISO text functions with tables of accepted and refused inputs, then against NSPR's
 * own conversions. The tables pin exact texts and field values on both sides of the limits, and
 * also that a refusal leaves the output alone. The last test joins the two directions and compares
 * instants instead of fields. The Exploded helper builds the times for the format table and the
 * marked output for the refusals.
 */
#include <gtest/gtest.h>

#include <prtime.h>

#include <string>

#include "nsError.h"
#include "nsString.h"
#include "vemto/dateUtil.h"

namespace {

PRExplodedTime Exploded(int year, int month0, int mday, int hour, int min, int sec,
                        int gmtOffset = 0, int dstOffset = 0, int usec = 0) {
  // Weekday and day of the year stay 0, which does no harm because formatIsoDateTime reads
  // neither.
  PRExplodedTime t{};
  // The 16-bit year still holds 10000 and -1, so those rows reach the range check unchanged.
  t.tm_year = PRInt16(year);
  t.tm_month = month0;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_usec = usec;
  t.tm_params.tp_gmt_offset = gmtOffset;
  t.tm_params.tp_dst_offset = dstOffset;
  return t;
}

TEST(DateUtil, FormatTable) {
  // Several rows come in pairs around one rule: 29 February passes in 2024 and fails in 2023, year
  // 9999 passes and 10000 fails, and an offset of 30 seconds fails only when the zone is to be
  // written.
  const struct {
    const char* name;
    PRExplodedTime time;
    bool withZone;
    const char* expected;  // null: refused
  } cases[] = {
      {"UTC", Exploded(2024, 2, 5, 14, 7, 9), true, "2024-03-05T14:07:09Z"},
      {"no zone", Exploded(2024, 2, 5, 14, 7, 9), false, "2024-03-05T14:07:09"},
      {"microseconds dropped", Exploded(2024, 2, 5, 14, 7, 9, 0, 0, 999999), true,
       "2024-03-05T14:07:09Z"},
      {"east, summer time", Exploded(2024, 6, 1, 8, 0, 0, 3600, 3600), true,
       "2024-07-01T08:00:00+02:00"},
      {"west, half hour", Exploded(2024, 6, 1, 8, 0, 0, -(5 * 3600 + 1800)), true,
       "2024-07-01T08:00:00-05:30"},
      {"first year", Exploded(0, 0, 1, 0, 0, 0), true, "0000-01-01T00:00:00Z"},
      {"last second", Exploded(9999, 11, 31, 23, 59, 59), true, "9999-12-31T23:59:59Z"},
      {"leap day", Exploded(2024, 1, 29, 0, 0, 0), true, "2024-02-29T00:00:00Z"},
      {"odd offset without zone", Exploded(2024, 0, 1, 0, 0, 0, 30), false, "2024-01-01T00:00:00"},
      {"no leap day", Exploded(2023, 1, 29, 0, 0, 0), true, nullptr},
      {"month 12", Exploded(2024, 12, 1, 0, 0, 0), true, nullptr},
      {"day 0", Exploded(2024, 0, 0, 0, 0, 0), true, nullptr},
      {"hour 24", Exploded(2024, 0, 1, 24, 0, 0), true, nullptr},
      {"second 60", Exploded(2024, 0, 1, 0, 0, 60), true, nullptr},
      {"year 10000", Exploded(10000, 0, 1, 0, 0, 0), true, nullptr},
      {"year -1", Exploded(-1, 0, 1, 0, 0, 0), true, nullptr},
      {"offset in seconds", Exploded(2024, 0, 1, 0, 0, 0, 30), true, nullptr},
      {"offset of a day", Exploded(2024, 0, 1, 0, 0, 0, 24 * 3600), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier content shows two things: an accepted time replaces it, and a refused one leaves
    // it.
    nsAutoCString text("before");
    nsresult rv = dateUtil::formatIsoDateTime(c.time, text, c.withZone);
    if (c.expected) {
      EXPECT_EQ(rv, NS_OK);
      EXPECT_STREQ(text.get(), c.expected);
    } else {
      EXPECT_EQ(rv, NS_ERROR_INVALID_ARG);
      EXPECT_STREQ(text.get(), "before");
    }
  }
}

TEST(DateUtil, ParseTable) {
  const struct {
    const char* text;
    // offset is in seconds east of UTC, wday counts from Sunday as 0 and yday from 1 January as 0.
    // So 31 December of the leap year 2024 is day 365, and 29 February 2000 is 31 + 28 = 59.
    int year, month0, mday, hour, min, sec, usec, offset, wday, yday;
  } cases[] = {
      {"2024-03-05T14:07:09Z", 2024, 2, 5, 14, 7, 9, 0, 0, 2, 64},
      {"2024-03-05T14:07:09", 2024, 2, 5, 14, 7, 9, 0, 0, 2, 64},
      {"2024-03-05T14:07:09.5Z", 2024, 2, 5, 14, 7, 9, 500000, 0, 2, 64},
      {"2024-03-05T14:07:09,123456789+01:00", 2024, 2, 5, 14, 7, 9, 123456, 3600, 2, 64},
      {"2024-12-31T23:59:59-05:30", 2024, 11, 31, 23, 59, 59, 0, -19800, 2, 365},
      {"2024-03-05T14:07:09+0130", 2024, 2, 5, 14, 7, 9, 0, 5400, 2, 64},
      {"2024-03-05T14:07:09-01", 2024, 2, 5, 14, 7, 9, 0, -3600, 2, 64},
      {"1970-01-01T00:00:00Z", 1970, 0, 1, 0, 0, 0, 0, 0, 4, 0},
      {"2000-02-29T12:00:00Z", 2000, 1, 29, 12, 0, 0, 0, 0, 2, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PRExplodedTime t;
    // ASSERT rather than EXPECT: after a refusal t would still be uninitialised and the
    // comparisons below would read it.
    ASSERT_EQ(dateUtil::parseIsoDateTime(nsDependentCString(c.text), &t), NS_OK);
    EXPECT_EQ(t.tm_year, c.year);
    EXPECT_EQ(t.tm_month, c.month0);
    EXPECT_EQ(t.tm_mday, c.mday);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.min);
    EXPECT_EQ(t.tm_sec, c.sec);
    EXPECT_EQ(t.tm_usec, c.usec);
    // Comparing the sum leaves open how the parser splits the offset between the two fields.
    EXPECT_EQ(t.tm_params.tp_gmt_offset + t.tm_params.tp_dst_offset, c.offset);
    EXPECT_EQ(t.tm_wday, c.wday);
    EXPECT_EQ(t.tm_yday, c.yday);
  }
}

TEST(DateUtil, ParseRefusesOtherTexts) {
  // The elements are std::string so that the last one can hold a NUL: 19 characters, the NUL and
  // "Z" make 21. As a C string it would end after the seconds and be a valid text. 1900 is in the
  // list because a century year is a leap year only when 400 divides it.
  const std::string refused[] = {
      "",
      "2024-03-05",
      "2024-03-05 14:07:09Z",
      "2024-3-05T14:07:09Z",
      "+024-03-05T14:07:09Z",
      "2023-02-29T00:00:00Z",
      "1900-02-29T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T14:60:00Z",
      "2024-03-05T14:07:60Z",
      "2024-03-05T14:07:09.Z",
      "2024-03-05T14:07:09Zjunk",
      "2024-03-05T14:07:09 ",
      "2024-03-05T14:07:09+1",
      "2024-03-05T14:07:09+01:",
      "2024-03-05T14:07:09+24:00",
      "2024-03-05T14:07:09+01:60",
      std::string("2024-03-05T14:07:09\0Z", 21),
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    // The fields start at 1, a value no refused text should leave changed.
    PRExplodedTime t = Exploded(1, 1, 1, 1, 1, 1, 1, 1, 1);
    // Passing the length explicitly carries the embedded NUL through to the parser.
    nsDependentCSubstring input(text.data(), uint32_t(text.size()));
    EXPECT_EQ(dateUtil::parseIsoDateTime(input, &t), NS_ERROR_ILLEGAL_VALUE);
    EXPECT_EQ(t.tm_year, 1);  // left as it was
    EXPECT_EQ(t.tm_params.tp_gmt_offset, 1);
  }
}

// What the two do together: the present time, broken down in UTC, written
// and read back is the same second; a zone moves the instant it names.
TEST(DateUtil, TextsNameTheSameInstantsAsNspr) {
  const PRTime now = PR_Now();
  PRExplodedTime exploded;
  // Broken down in UTC, both offsets are 0, so the text ends in "Z".
  PR_ExplodeTime(now, PR_GMTParameters, &exploded);
  nsAutoCString text;
  ASSERT_EQ(dateUtil::formatIsoDateTime(exploded, text, true), NS_OK);
  PRExplodedTime parsed;
  ASSERT_EQ(dateUtil::parseIsoDateTime(text, &parsed), NS_OK);
  // PRTime counts microseconds and the text stops at whole seconds, so the part below a second is
  // taken off before comparing.
  EXPECT_EQ(PR_ImplodeTime(&parsed), now - now % PR_USEC_PER_SEC) << text.get();
  // The text carries neither weekday nor day of the year; the parser works them out from the date,
  // and NSPR's own values check that.
  EXPECT_EQ(parsed.tm_wday, exploded.tm_wday);
  EXPECT_EQ(parsed.tm_yday, exploded.tm_yday);

  PRExplodedTime utc;
  PRExplodedTime east;
  ASSERT_EQ(dateUtil::parseIsoDateTime("2024-03-05T14:07:09Z"_ns, &utc), NS_OK);
  ASSERT_EQ(dateUtil::parseIsoDateTime("2024-03-05T16:07:09+02:00"_ns, &east), NS_OK);
  // PR_ImplodeTime takes the offset off: 16:07:09 less 7200 seconds is 14:07:09 UTC.
  EXPECT_EQ(PR_ImplodeTime(&east), PR_ImplodeTime(&utc));
  nsAutoCString written;
  ASSERT_EQ(dateUtil::formatIsoDateTime(east, written, true), NS_OK);
  // The local hour and its zone come back, not the UTC form, because the parser keeps both as they
  // were written.
  EXPECT_STREQ(written.get(), "2024-03-05T16:07:09+02:00");
}

}  // namespace
