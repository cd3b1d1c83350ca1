// The header lines of one response object reused answer after answer: a
// cleared or removed entry is kept for reuse and must never show again, and
// the lines stay ordered by name whatever order they were set in.
#include <gtest/gtest.h>

#include <string>

#include "response/ResponseHeaders.h"

namespace vemto::httpengine {
namespace {

std::string Lines(const ResponseHeaders& aHeaders) {
  std::string out;
  for (const auto& [name, value] : aHeaders) {
    out += std::string(name.BeginReading(), name.Length()) + ":" +
           std::string(value.BeginReading(), value.Length()) + "\n";
  }
  return out;
}

TEST(ResponseHeadersTest, ReusedEntriesNeverShowTheirOldLines) {
  ResponseHeaders headers;
  headers["Vary"_ns] = "Accept-Encoding"_ns;
  headers.emplace("ETag"_ns, "\"0123456789abcdef0123456789abcdef-1\""_ns);
  headers["Content-Type"_ns] = "text/html"_ns;
  headers["ETag"_ns] = "\"2\""_ns;  // replaced, not repeated
  EXPECT_EQ(Lines(headers), "Content-Type:text/html\nETag:\"2\"\nVary:Accept-Encoding\n");

  headers.erase("ETag"_ns);
  headers.erase("Missing"_ns);
  EXPECT_EQ(Lines(headers), "Content-Type:text/html\nVary:Accept-Encoding\n");
  EXPECT_EQ(headers.find("ETag"_ns), headers.end());

  // The next answer: the spare entries come back empty under new names.
  headers.clear();
  EXPECT_EQ(Lines(headers), "");
  headers["Last-Modified"_ns] = "Tue, 15 Dec 2026 10:00:00 GMT"_ns;
  headers["Allow"_ns];
  headers["Connection"_ns] = "close"_ns;
  EXPECT_EQ(Lines(headers),
            "Allow:\nConnection:close\nLast-Modified:Tue, 15 Dec 2026 10:00:00 GMT\n");
  ASSERT_NE(headers.find("Connection"_ns), headers.end());
  EXPECT_TRUE(headers.find("Connection"_ns)->second.EqualsLiteral("close"));
  EXPECT_EQ(headers.find("connection"_ns), headers.end());  // names as given

  for (int i = 0; i < 3; ++i) headers.erase(headers.begin());
  EXPECT_EQ(headers.size(), 0u);
  headers["B"_ns] = "2"_ns;
  headers["A"_ns] = "1"_ns;
  headers["C"_ns] = "3"_ns;
  headers["D"_ns] = "4"_ns;  // one more than ever held
  EXPECT_EQ(Lines(headers), "A:1\nB:2\nC:3\nD:4\n");
}

}  // namespace
}  // namespace vemto::httpengine
