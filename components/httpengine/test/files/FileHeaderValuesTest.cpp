// The values file delivery derives from request headers: the byte range
// served, the language variants tried, the download name and the redirect
// Location; and the HTTP date of headers and properties.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "EngineServicesFixture.h"
#include "files/AcceptEncoding.h"
#include "files/ByteRange.h"
#include "files/ContentDisposition.h"
#include "files/HttpDate.h"
#include "files/LanguageTags.h"
#include "files/RedirectLocation.h"

using namespace vemto::httpengine;

namespace {

// Status 0 stands for no range applied, so the whole file is served. The loop below reads first
// and length in the 206 rows only; the zeros elsewhere are never compared.
struct RangeCase {
  const char* value;
  uint16_t status;
  uint64_t first;
  // A count of bytes, not the last position: "bytes=0-9" has length 10.
  uint64_t length;
};

// On a file of 1000 bytes.
const RangeCase kRanges[] = {
    {"", 0, 0, 0},
    {"bytes=0-", 206, 0, 1000},
    {"bytes=0-9", 206, 0, 10},
    {"Bytes=0-9", 206, 0, 10},
    {"BYTES=990-2000", 206, 990, 10},
    {"bytes=-100", 206, 900, 100},
    {"bytes=-5000", 206, 0, 1000},
    {"bytes= 5 - 9 ", 206, 5, 5},
    {"bytes=999-999", 206, 999, 1},
    {"bytes=-", 0, 0, 0},
    {"bytes=-0", 416, 0, 0},
    {"bytes=1000-", 416, 0, 0},
    {"bytes=5-2", 400, 0, 0},
    {"bytes=0-1,3-4", 501, 0, 0},
    {"bytes=", 400, 0, 0},
    {"bytes=abc", 400, 0, 0},
    // Another unit is not known: the whole file.
    {"items=0-9", 0, 0, 0},
    {"bytesx=0-9", 0, 0, 0},
    {"bytes=x-9", 400, 0, 0},
    {"bytes=0-123456789012345678901234567890", 400, 0, 0},
    {"bytes=9223372036854775807-", 416, 0, 0},
    {"bytes=9223372036854775808-", 400, 0, 0},
};

// Ends past the file are cut, not refused: 990-2000 gives the 10 bytes 990 to 999, and a suffix of
// 5000 gives all 1000. A start past the end is a 416 while it fits a signed 64-bit number; one
// more than that maximum is a 400, as malformed.
TEST(ByteRangeTest, ResolvesOnThousandBytes) {
  for (const RangeCase& c : kRanges) {
    const RangeOutcome outcome = ResolveRange(nsDependentCString(c.value), 1000);
    EXPECT_EQ(c.status, outcome.status) << c.value;
    if (c.status != 206) continue;
    EXPECT_EQ(c.first, outcome.first) << c.value;
    EXPECT_EQ(c.length, outcome.length) << c.value;
  }
}

// A suffix range, which is cut to the size of a longer file, has nothing to give here and is a 416
// too.
TEST(ByteRangeTest, EmptyFileHasNoSatisfiableRange) {
  EXPECT_EQ(416, ResolveRange("bytes=0-"_ns, 0).status);
  EXPECT_EQ(416, ResolveRange("bytes=-10"_ns, 0).status);
}

// A bound left out is kept as -1, so "-3" (the last three bytes) stays distinct from a start of 0.
// The piece "x" is dropped without failing the others, though "bytes=abc", with no other piece,
// ends as a 400 in the table above.
TEST(ByteRangeTest, ParseKeepsBoundsAndSkipsPiecesWithoutDash) {
  std::vector<RangeSpec> ranges;
  ASSERT_TRUE(ParseRange("bytes=1-2,x,-3,4-"_ns, ranges));
  // Stops the test here on a wrong count, since the lines below index three elements.
  ASSERT_EQ(3u, ranges.size());
  EXPECT_EQ(1, ranges[0].first);
  EXPECT_EQ(2, ranges[0].last);
  EXPECT_EQ(-1, ranges[1].first);
  EXPECT_EQ(3, ranges[1].last);
  EXPECT_EQ(4, ranges[2].first);
  EXPECT_EQ(-1, ranges[2].last);
}

// An entry that names gzip decides over "*", whichever comes first: both "*, gzip;q=0" and
// "gzip;q=0, *" refuse. Any weight above zero accepts, down to 0.001. "x-gzip" counts as gzip,
// while "gzipx" does not.
TEST(AcceptEncodingTest, WeightZeroRefusesACoding) {
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {
      {"gzip", true},
      {"GZIP;q=0.5", true},
      {"x-gzip", true},
      {"deflate, gzip ; q=1.0", true},
      {"gzip;q=0, identity", false},
      {"gzip;q=0.000", false},
      {"gzip;q=0.001", true},
      {"*", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"gzip;q=0, *", false},
      {"gzipx", false},
      {"", false},
      {"identity", false},
      {"gzip;q=\"0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.gzip, AcceptsCoding(c.header, "gzip")) << c.header;
}

// A space follows each value, the last one too, so the expected texts end in a space and an empty
// list gives an empty text.
std::string Joined(const std::vector<nsCString>& values) {
  std::string text;
  for (const nsCString& value : values) text += std::string(value.get()) + " ";
  return text;
}

// Times are microseconds since 1970. The part below a second is cut, not rounded: 999999
// microseconds past 08:49:37 still reads 08:49:37.
TEST(HttpDateTest, FormatsGmtToTheSecond) {
  struct Case {
    int64_t seconds;
    int64_t extraMicroseconds;
    const char* text;
  };
  const Case cases[] = {
      {784111777, 999999, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1709164800, 0, "Thu, 29 Feb 2024 00:00:00 GMT"},
      {253402300799, 0, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62135596800, 0, "Mon, 01 Jan 0001 00:00:00 GMT"},  // the general formatter's spelling
  };
  for (const Case& row : cases) {
    // The std::string makes this a comparison of characters; two plain char pointers would be
    // compared by address.
    EXPECT_EQ(row.text, std::string(HttpDate(row.seconds * 1000000 + row.extraMicroseconds).get()));
  }
}

// A file's answers ask for the same time again and again, and the text of
// the last one is kept: a repeat, a change of a second either way, a change
// within the second and a time asked for first on another thread must each
// give the text of the time asked for.
TEST(HttpDateTest, ATimeAskedForAfterAnotherGetsItsOwnText) {
  constexpr int64_t kSecond = 1000000;
  constexpr int64_t kTime = 784111777 * kSecond;
  struct Case {
    int64_t microseconds;
    const char* text;
  };
  // The order of the rows is the test, since each is asked for with the row before it as the last
  // text. Sorting them or dropping repeats would lose the steps back by a second and the return
  // from year 1.
  const Case sequence[] = {
      {kTime, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {kTime, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {kTime + kSecond, "Sun, 06 Nov 1994 08:49:38 GMT"},
      {kTime, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {kTime - kSecond, "Sun, 06 Nov 1994 08:49:36 GMT"},
      {kTime + 500000, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {-62135596800 * kSecond, "Mon, 01 Jan 0001 00:00:00 GMT"},
      {kTime + 500000, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
  };
  for (const Case& row : sequence)
    EXPECT_EQ(row.text, std::string(HttpDate(row.microseconds).get())) << row.microseconds;

  std::string other;
  // The join comes before `other` is read, so the two threads never touch it at once.
  std::thread([&] { other = HttpDate(kTime + kSecond).get(); }).join();
  EXPECT_EQ("Sun, 06 Nov 1994 08:49:38 GMT", other);
  EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 GMT", std::string(HttpDate(0).get()));
}

// Tags keep the header's order and weights are ignored: "fr;q=0.1" stays ahead of "de;q=0.9". Each
// tag gives itself in lower case, then the part before its dash, then the part after. "fr-FR"
// gives "fr" twice, but "fr-fr" once, as its parts are already equal before lowering. A tag with a
// slash, dot, inner space, backslash or star is dropped whole and its neighbours stay; 35
// characters pass and 36 do not.
TEST(LanguageTagsTest, CandidatesInOrder) {
  const struct {
    const char* header;
    const char* candidates;
  } cases[] = {
      {"de-AT,fr;q=0.9", "de-at de at fr "},
      {"fr;q=0.1,de;q=0.9", "fr de "},
      {"fr-FR", "fr-fr fr fr "},
      {"fr-fr", "fr-fr fr "},
      {" en , de ", "en de "},
      {"fr/../../etc/passwd", ""},
      {"fr/../../etc/passwd, de", "de "},
      {"*, ../x, a.b, a b, de\\x", ""},
      {"-x, y-", "-x y- y "},
      {"abcdefghijabcdefghijabcdefghijabcde", "abcdefghijabcdefghijabcdefghijabcde "},
      {"abcdefghijabcdefghijabcdefghijabcdef", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.candidates,
              Joined(LanguageCandidates(UsableLanguageTags(nsDependentCString(c.header)))))
        << c.header;
  }
}

// Repeated tags are not merged: 5000 equal ones still fill the list to its bound.
TEST(LanguageTagsTest, LongHeaderKeepsBoundedTags) {
  std::string header;
  for (int i = 0; i < 5000; ++i) header += "de-AT,";
  const auto tags = UsableLanguageTags(nsDependentCString(header.c_str()));
  EXPECT_EQ(kMaxLanguageTags, tags.size());
  EXPECT_EQ("de,x-y"_ns, JoinLanguageTags(UsableLanguageTags("de;q=1, ../a, x-y"_ns)));
}

// The name is written twice. The quoted form puts a backslash before quotes and backslashes, turns
// control bytes into "_" and leaves UTF-8 bytes as they are; the second form percent-encodes them.
// So "x\r\ny.txt" becomes x__y.txt and x%0D%0Ay.txt, and no line break reaches the header.
TEST(ContentDispositionTest, QuotesEscapesAndEncodes) {
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"file.pdf", "attachment; filename=\"file.pdf\"; filename*=UTF-8''file.pdf"},
      {"a\"b.pdf", "attachment; filename=\"a\\\"b.pdf\"; filename*=UTF-8''a%22b.pdf"},
      {"a\\b", "attachment; filename=\"a\\\\b\"; filename*=UTF-8''a%5Cb"},
      {"x\r\ny.txt", "attachment; filename=\"x__y.txt\"; filename*=UTF-8''x%0D%0Ay.txt"},
      {"a b\x7f", "attachment; filename=\"a b_\"; filename*=UTF-8''a%20b%7F"},
      {"\xc3\xa9t\xc3\xa9/",
       "attachment; filename=\"\xc3\xa9t\xc3\xa9/\"; filename*=UTF-8''%C3%A9t%C3%A9%2F"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nsDependentCString(c.value), AttachmentDisposition(nsDependentCString(c.name)))
        << c.name;
}

class RedirectLocationTest : public EngineServicesTest {};

// A host that does not fit host syntax is left out and the Location is the bare path. Only a
// request without a Host line gives no Location at all.
TEST_F(RedirectLocationTest, HostOnlyInHostSyntax) {
  const struct {
    const char* host;  // nullptr: no Host line
    bool secure;
    bool hasLocation;
    const char* location;
  } cases[] = {
      {"example.org", false, true, "http://example.org/dir/"},
      {"example.org:8080", true, true, "https://example.org:8080/dir/"},
      {"[::1]:80", false, true, "http://[::1]:80/dir/"},
      {"bad/host", false, true, "/dir/"},
      {"a@b", false, true, "/dir/"},
      {"h\"x", false, true, "/dir/"},
      {nullptr, false, false, ""},
  };
  for (const auto& c : cases) {
    // HTTP/1.0 lets the last row go without a Host line, which HTTP/1.1 requires.
    std::string head = "GET /dir HTTP/1.0\r\n";
    if (c.host) head += std::string("Host: ") + c.host + "\r\n";
    auto data = Request(head + "\r\n", c.secure);
    // New for each row, so the empty text expected in the last row cannot be hidden by an earlier
    // location.
    nsAutoCString location;
    EXPECT_EQ(c.hasLocation, RedirectLocation(data, "/dir/"_ns, location)) << head;
    EXPECT_EQ(nsDependentCString(c.location), location) << head;
  }
}

}  // namespace
