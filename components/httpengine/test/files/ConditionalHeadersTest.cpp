/*
 * Checks how request conditions are decided against an entity tag and a modification time. A table
 * of requests runs through DealConditionalHeaders(), which either sets a final status or lets the
 * method go on. The other tests call the helpers directly: the If-Range check, the time shown as
 * "Last-Modified" and the comparison of tag lists. Times are in microseconds, while HTTP dates
 * carry whole seconds, and many of the cases lie on that border.
 */
#include <gtest/gtest.h>

#include <string>

#include "EngineServicesFixture.h"
#include "files/ConditionalHeaders.h"
#include "response/nsHttpdResponse.h"

using vemto::httpengine::DealConditionalHeaders;
using vemto::httpengine::EntityTagListMatches;
using vemto::httpengine::IfRangeMatches;

namespace {

// The quotes belong to the tag, as they do in the header.
constexpr char kTag[] = "\"abc\"";
// 2026-01-02 12:00:00 GMT, in microseconds.
constexpr int64_t kModified = 1767355200LL * 1000000;

// One request and the state of the entity it meets. With timeKnown false the time is passed as 0;
// an empty tag means the entity has none.
struct ConditionalCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  const char* method;
  const char* headers;  // header lines, each ending in CR LF
  bool timeKnown;
  const char* tag;
  uint16_t status;  // 0: the method goes on
};

// If-Match is decided first and hides If-Unmodified-Since; If-None-Match comes next and hides
// If-Modified-Since even when its tag differs. A matching If-None-Match gives 304 on GET but 412
// on PUT and DELETE. What is unknown counts against the "match" side: without a tag If-Match fails
// with 412 while If-None-Match goes on, and without a time If-Unmodified-Since fails while
// If-Modified-Since is ignored. If-Match compares strongly, so W/"abc" fails there though it
// satisfies If-None-Match.
const ConditionalCase kCases[] = {
    {"NoHeaders", "GET", "", true, kTag, 0},
    {"NoneMatchSameTag", "GET", "If-None-Match: \"abc\"\r\n", true, kTag, 304},
    {"NoneMatchWeakForm", "GET", "If-None-Match: W/\"abc\"\r\n", true, kTag, 304},
    {"NoneMatchStar", "GET", "If-None-Match: *\r\n", true, kTag, 304},
    {"NoneMatchInList", "GET", "If-None-Match: \"x\", \"abc\"\r\n", true, kTag, 304},
    {"NoneMatchOther", "GET", "If-None-Match: \"x\"\r\n", true, kTag, 0},
    {"NoneMatchOnPut", "PUT", "If-None-Match: \"abc\"\r\n", true, kTag, 412},
    {"NoneMatchStarOnDelete", "DELETE", "If-None-Match: *\r\n", true, kTag, 412},
    {"NoneMatchWithoutTag", "GET", "If-None-Match: \"abc\"\r\n", true, "", 0},
    {"EmptyValueIsAbsent", "GET", "If-None-Match: \r\n", true, kTag, 0},
    {"MatchSameTag", "GET", "If-Match: \"abc\"\r\n", true, kTag, 0},
    {"MatchOther", "GET", "If-Match: \"x\"\r\n", true, kTag, 412},
    {"MatchStar", "GET", "If-Match: *\r\n", true, kTag, 0},
    {"MatchInList", "PUT", "If-Match: \"x\",\"abc\"\r\n", true, kTag, 0},
    {"MatchWeakIsNotStrong", "GET", "If-Match: W/\"abc\"\r\n", true, kTag, 412},
    {"MatchWithoutTag", "GET", "If-Match: \"abc\"\r\n", true, "", 412},
    {"MatchFailsBeforeNoneMatch", "GET", "If-Match: \"x\"\r\nIf-None-Match: \"abc\"\r\n", true,
     kTag, 412},
    {"MatchPassesThenNoneMatch", "GET", "If-Match: \"abc\"\r\nIf-None-Match: \"abc\"\r\n", true,
     kTag, 304},
    {"ModifiedSinceSameSecond", "GET", "If-Modified-Since: Fri, 02 Jan 2026 12:00:00 GMT\r\n", true,
     kTag, 304},
    {"ModifiedSinceSecondBefore", "GET", "If-Modified-Since: Fri, 02 Jan 2026 11:59:59 GMT\r\n",
     true, kTag, 0},
    {"ModifiedSinceFuture", "HEAD", "If-Modified-Since: Sat, 02 Jan 2027 12:00:00 GMT\r\n", true,
     kTag, 304},
    {"ModifiedSinceUnparsable", "GET", "If-Modified-Since: yesterday\r\n", true, kTag, 0},
    {"ModifiedSinceWithoutTime", "GET", "If-Modified-Since: Fri, 02 Jan 2026 12:00:00 GMT\r\n",
     false, kTag, 0},
    {"ModifiedSinceOnlyOnGet", "PUT", "If-Modified-Since: Fri, 02 Jan 2026 12:00:00 GMT\r\n", true,
     kTag, 0},
    {"NoneMatchOtherHidesModifiedSince", "GET",
     "If-None-Match: \"x\"\r\nIf-Modified-Since: Sat, 02 Jan 2027 12:00:00 GMT\r\n", true, kTag, 0},
    {"UnmodifiedSinceSameSecond", "PUT", "If-Unmodified-Since: Fri, 02 Jan 2026 12:00:00 GMT\r\n",
     true, kTag, 0},
    {"UnmodifiedSinceSecondBefore", "PUT", "If-Unmodified-Since: Fri, 02 Jan 2026 11:59:59 GMT\r\n",
     true, kTag, 412},
    {"UnmodifiedSinceWithoutTime", "GET", "If-Unmodified-Since: Fri, 02 Jan 2026 12:00:00 GMT\r\n",
     false, kTag, 412},
    {"UnmodifiedSinceIgnoredUnderMatch", "GET",
     "If-Match: \"abc\"\r\nIf-Unmodified-Since: Fri, 02 Jan 2026 11:59:59 GMT\r\n", true, kTag, 0},
};

class ConditionalHeadersTest : public EngineServicesTest,
                               public ::testing::WithParamInterface<ConditionalCase> {};

TEST_P(ConditionalHeadersTest, DecidesStatus) {
  const ConditionalCase& c = GetParam();
  auto data =
      Request(std::string(c.method) + " /f.txt HTTP/1.1\r\nHost: h\r\n" + c.headers + "\r\n");
  // Starts as false, so the cases that go on show that the call sets it.
  bool goOn = false;
  ASSERT_EQ(NS_OK, DealConditionalHeaders(data, nsDependentCString(c.tag), c.timeKnown,
                                          c.timeKnown ? kModified : 0, goOn));
  // A response that nobody has answered yet has status 0, which is why 0 can stand for "goes on"
  // in the table.
  EXPECT_EQ(c.status, data->Response().Status());
  EXPECT_EQ(c.status == 0, goOn);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConditionalHeadersTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A range may be served only if the client's part surely belongs to the current version; in doubt
// the answer is false. An empty value sets no condition and matches. A list of tags does not, even
// when it contains the right one.
TEST(IfRangeTest, OnlyTheSameVersionKeepsTheRange) {
  const nsLiteralCString tag("\"v1\"");
  // Hides the constant of the same name above; the dates in this test belong to this value.
  constexpr int64_t kModified = 1000000000LL * 1000000;  // 2001-09-09 01:46:40 GMT
  constexpr int64_t kSecond = 1000000;
  constexpr char kDate[] = "Sun, 09 Sep 2001 01:46:40 GMT";
  // Both times are offsets from kModified. A date matches once a full second has passed since the
  // change: changed at +500000, it fails at +1499999, which is 999999 later, and matches at
  // +1500000.
  const struct {
    const char* value;
    bool timeKnown;
    int64_t changed;  // past kModified
    int64_t now;      // past kModified
    bool matches;
  } cases[] = {
      {"", true, 0, 10 * kSecond, true},
      {"\"v1\"", true, 0, 10 * kSecond, true},
      {" \"v1\" ", true, 0, 10 * kSecond, true},
      {"\"v0\"", true, 0, 10 * kSecond, false},
      {"W/\"v1\"", true, 0, 10 * kSecond, false},
      {"\"v1\", \"v2\"", true, 0, 10 * kSecond, false},
      // A tag is strong whenever it was made: the storage says so.
      {"\"v1\"", true, 0, 0, true},
      {kDate, true, 0, 10 * kSecond, true},
      {kDate, true, 999000, 10 * kSecond, true},
      {kDate, false, 0, 10 * kSecond, false},
      {"Sun, 09 Sep 2001 01:46:39 GMT", true, 0, 10 * kSecond, false},
      {"Sat, 01 Jan 2000 00:00:00 GMT", true, 0, 10 * kSecond, false},
      {"not a date", true, 0, 10 * kSecond, false},
      // A date within a second of the answer, or of the change it names,
      // may stand for two versions written within that second.
      {kDate, true, 0, 0, false},
      {kDate, true, 0, kSecond - 1, false},
      {kDate, true, 0, kSecond, true},
      {kDate, true, 500000, kSecond + 499999, false},
      {kDate, true, 500000, kSecond + 500000, true},
  };
  for (const auto& c : cases) {
    const vemto::httpengine::EntryTime time{c.timeKnown, kModified + c.changed};
    EXPECT_EQ(c.matches, IfRangeMatches(nsDependentCString(c.value), tag, time, kModified + c.now))
        << c.value << " changed +" << c.changed << " now +" << c.now;
  }
  // Two equal weak tags still do not match, since If-Range needs a strong comparison.
  EXPECT_FALSE(
      IfRangeMatches("W/\"v1\""_ns, "W/\"v1\""_ns, {true, kModified}, kModified + 10 * kSecond));
}

// The time shown is the earlier of the entry's time and the answer's, in whole seconds. An entry
// five seconds old keeps its time, while one dated three seconds ahead, or in the year 2100, is
// shown with the second of the answer.
TEST(ShownLastModifiedTest, NeverLaterThanTheAnswersDate) {
  constexpr int64_t kSecond = 1000000;
  // A quarter of a second past the full second, so `kNow - 250000` below is the answer's time as
  // an HTTP date can state it.
  constexpr int64_t kNow = 1767355200LL * kSecond + 250000;
  EXPECT_EQ(kNow - 250000 - 5 * kSecond,
            vemto::httpengine::ShownLastModified(kNow - 250000 - 5 * kSecond, kNow));
  EXPECT_EQ(kNow - 250000, vemto::httpengine::ShownLastModified(kNow - 250000, kNow));
  EXPECT_EQ(kNow - 250000, vemto::httpengine::ShownLastModified(kNow + 3 * kSecond, kNow));
  EXPECT_EQ(kNow - 250000, vemto::httpengine::ShownLastModified(4102444800LL * kSecond, kNow));
}

// The last argument asks for the strong comparison, in which a weak tag equals nothing. The weak
// one ignores the W/ on either side.
TEST(EntityTagListTest, ComparesStronglyOrWeakly) {
  EXPECT_TRUE(EntityTagListMatches("W/\"a\""_ns, "\"a\""_ns, false));
  // Blanks around the comma and at the end of the list do not count.
  EXPECT_TRUE(EntityTagListMatches("\"b\" ,  W/\"a\" "_ns, "W/\"a\""_ns, false));
  EXPECT_FALSE(EntityTagListMatches("\"a\""_ns, "W/\"a\""_ns, true));
  // The second argument has to be one tag: a whole list given there does not match the same list.
  EXPECT_FALSE(EntityTagListMatches("\"a\",\"b\""_ns, "\"a\",\"b\""_ns, true));
  // Empty list members match nothing.
  EXPECT_FALSE(EntityTagListMatches(","_ns, "\"a\""_ns, false));
}

}  // namespace
