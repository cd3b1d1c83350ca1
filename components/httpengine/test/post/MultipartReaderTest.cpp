// The multipart body reader over bodies delivered in pieces of every size
// from 1 byte up, and the parameter tokenizer of its header values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "post/MultipartReader.h"
#include "vemto/HeaderParameters.h"

using vemto::net::FindParameter;
using vemto::net::ParseHeaderParameters;

namespace {

// Each row looks up one name in one header value. The parse itself must succeed in every row, even
// where the lookup finds nothing, so a missing parameter and a malformed value stay two different
// outcomes.
TEST(HeaderParametersTest, QuotedAndTokenValuesWithoutConfusingNames) {
  struct Row {
    const char* text;
    const char* name;
    const char* expected;  // null: no such parameter
  };
  // Quoting decides where a value ends: the semicolon in `"a b;c"` belongs to the value, and
  // `name=x` inside a quoted filename is not a `name` parameter. Names match in either case, a
  // backslash escapes a quote, and `name=""` is found as an empty string rather than reported as
  // missing.
  const Row rows[] = {
      {"multipart/form-data; boundary=abc", "boundary", "abc"},
      {"multipart/form-data; boundary=\"a b;c\"", "boundary", "a b;c"},
      {"multipart/form-data;BOUNDARY=abc;charset=x", "boundary", "abc"},
      {"form-data; filename=\"a.bin\"; name=\"file\"", "name", "file"},
      {"form-data; filename=\"a.bin\"; name=\"file\"", "filename", "a.bin"},
      {"form-data; filename=\"name=x\"", "name", nullptr},
      {"form-data; name=\"a\\\"b\"", "name", "a\"b"},
      {"form-data; name=\"\"", "name", ""},
      {"form-data;", "name", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto value = ParseHeaderParameters(row.text);
    ASSERT_TRUE(value);
    const std::string* found = FindParameter(*value, row.name);
    if (!row.expected) {
      EXPECT_EQ(nullptr, found);
    } else {
      ASSERT_NE(nullptr, found);
      EXPECT_EQ(row.expected, *found);
    }
  }
  // The first half of the parsed result is the leading value, here with the blanks around it
  // removed.
  EXPECT_EQ("form-data", ParseHeaderParameters(" form-data ; name=a")->first);
}

// In order: a quote left open, a parameter without an equals sign, one without a name, an empty
// value without quotes, and text after the closing quote. An empty value passes only when quoted.
TEST(HeaderParametersTest, MalformedValuesAreRefused) {
  for (const char* text : {"form-data; name=\"open", "form-data; name", "form-data; =x",
                           "form-data; name=", "form-data; name=\"a\"b"}) {
    EXPECT_FALSE(ParseHeaderParameters(text)) << text;
  }
}

// Every part of a body, read through the reader in reads of `readSize`;
// "!" + the failure's position when Next fails.
std::vector<std::string> Parts(const std::string& body, const std::string& boundary,
                               uint32_t perRead, uint32_t readSize) {
  nsCOMPtr<nsIInputStream> source = new ScriptedSource(body, perRead);
  RefPtr<nsHttpdMultipartStream> reader = new nsHttpdMultipartStream(source, boundary);
  std::vector<std::string> parts;
  // Next has to run before the first read, since it skips the preamble and finds the first
  // delimiter. After each part it either opens the next one or finishes the reader, which is why
  // the loop tests Finished before reading.
  if (NS_FAILED(reader->Next())) return {"!preamble"};
  while (!reader->Finished()) {
    std::string part;
    if (NS_FAILED(ReadToEnd(reader, part, readSize))) {
      // The bytes read before the failure are dropped, so a part cut short leaves only the marker
      // in the result.
      parts.push_back("!read");
      return parts;
    }
    parts.push_back(part);
    // The part is already stored when Next fails, so a bad delimiter after a good part gives that
    // part followed by the marker.
    if (NS_FAILED(reader->Next())) {
      parts.push_back("!next");
      return parts;
    }
  }
  return parts;
}

class MultipartReaderTest : public ComponentModelTest {};

TEST_F(MultipartReaderTest, PartsAreExactWhateverTheSizeOfReads) {
  struct Row {
    const char* what;
    std::string body;
    std::vector<std::string> parts;
  };
  // The length is given because the data holds a zero byte, at which a plain C string would end.
  // The content is made of pieces that look like the start of a delimiter.
  const std::string binary("\r\0\r\n-\r\n--b\r\n--", 14);
  // The line break before a delimiter belongs to the delimiter, not to the part. So
  // `A\r\r\n--XyZ--` yields `A\r`, and two line breaks in a row between delimiters yield one empty
  // part.
  const Row rows[] = {
      {"no preamble", "--XyZ\r\nA\r\n--XyZ\r\nB\r\n--XyZ--\r\n", {"A", "B"}},
      {"preamble and epilogue", "junk\r\n--XyZ\r\nA\r\n--XyZ--epilogue", {"A"}},
      {"CR before the delimiter", "--XyZ\r\nA\r\r\n--XyZ--", {"A\r"}},
      {"delimiter prefixes inside",
       "--XyZ\r\n\r\n--Xy\r\n--XyQ\r\n-\r\n--XyZ--",
       {"\r\n--Xy\r\n--XyQ\r\n-"}},
      {"binary content", "--XyZ\r\n" + binary + "\r\n--XyZ--", {binary}},
      {"empty part", "--XyZ\r\n\r\n--XyZ--", {""}},
  };
  for (const Row& row : rows) {
    // The delimiter with its line break, `\r\n--XyZ`, is seven bytes long, so pieces of one to
    // five bytes split it at varying places. With three read sizes each row runs 18 times and must
    // give the same parts.
    for (uint32_t perRead : {0u, 1u, 2u, 3u, 5u, 7u}) {
      for (uint32_t readSize : {1u, 3u, 4096u}) {
        SCOPED_TRACE(std::string(row.what) + " pieces " + std::to_string(perRead) + " reads " +
                     std::to_string(readSize));
        EXPECT_EQ(row.parts, Parts(row.body, "XyZ", perRead, readSize));
      }
    }
  }
}

TEST_F(MultipartReaderTest, BrokenBodiesFailAndSayWhetherTheyWereCutShort) {
  // The three bodies fail at different stages: no delimiter is ever found, the data ends inside a
  // part, and a delimiter is followed by neither a line break nor two dashes. In the last case
  // part A is still delivered whole.
  EXPECT_EQ(std::vector<std::string>{"!preamble"}, Parts("no delimiter at all", "XyZ", 3, 7));
  EXPECT_EQ((std::vector<std::string>{"!read"}), Parts("--XyZ\r\ncut short", "XyZ", 3, 7));
  EXPECT_EQ((std::vector<std::string>{"A", "!next"}), Parts("--XyZ\r\nA\r\n--XyZxx", "XyZ", 3, 7));

  nsCOMPtr<nsIInputStream> source = new ScriptedSource("--XyZ\r\nA part without its end");
  RefPtr<nsHttpdMultipartStream> reader = new nsHttpdMultipartStream(source, "XyZ");
  ASSERT_EQ(NS_OK, reader->Next());
  std::string part;
  EXPECT_NE(NS_OK, ReadToEnd(reader, part));
  // A read error alone does not say why it happened; this flag tells that the source ended before
  // the closing delimiter.
  EXPECT_TRUE(reader->Truncated());
  reader->Close();
  char byte = 0;
  uint32_t read = 0;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, reader->Read(&byte, 1, &read));
}

// A large part passes through a window of bounded size.
TEST_F(MultipartReaderTest, LargePartStreamsThrough) {
  std::string content;
  // The alphabet repeats every 26 bytes, which does not divide 4096, so a block of that size
  // delivered in place of its neighbour would show in the comparison.
  for (int i = 0; i < 300000; ++i) content.push_back(char('a' + i % 26));
  const std::string body = "--XyZ\r\n" + content + "\r\n--XyZ--\r\n";
  EXPECT_EQ(std::vector<std::string>{content}, Parts(body, "XyZ", 0, 4096));
}

}  // namespace
