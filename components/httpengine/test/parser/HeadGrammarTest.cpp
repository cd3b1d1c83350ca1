// The grammar's refusals read like the parser generator's, which is what
// the logs have always shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "parser/HeadGrammar.h"

namespace {

using vemto::httpengine::HeadGrammar;

class IgnoreHead final : public vemto::httpengine::HeadGrammarListener {
 public:
  void OnMethod(std::string_view) override {}
  void OnTarget(std::string_view) override {}
  void OnQuery(std::string_view) override {}
  void OnFragment() override {}
  void OnVersion(int, int) override {}
  void OnHeader(std::string_view, std::string_view) override {}
};

std::string RefusalOf(const std::string& head) {
  IgnoreHead ignore;
  HeadGrammar grammar(ignore);
  for (char c : head)
    if (grammar.Feed(uint8_t(c)) != HeadGrammar::Progress::More) break;
  if (grammar.State() == HeadGrammar::Progress::More) grammar.Finish();
  return grammar.Message();
}

TEST(HeadGrammar, RefusalsNameTheTokenMetAndTheTokensExpected) {
  const struct {
    const char* head;
    const char* message;
  } cases[] = {
      {"", "syntax error, unexpected $end, expecting TOKEN"},
      {"GET / HTTP/1.1\n", "syntax error, unexpected $undefined, expecting CRLF"},
      {"GET /x\r\n", "syntax error, unexpected CRLF, expecting ' ' or '?' or '#'"},
      {"GET / HTTP/1.1\r\nHost : a\r\n", "syntax error, unexpected ' ', expecting ':'"},
      {"GET / HTTP/1.1\r\nHost\t: a\r\n", "syntax error, unexpected $undefined, expecting ':'"},
      {"GET / HTTP/1.1\r\nHost: a\rb", "syntax error, unexpected $undefined, expecting CRLF"},
      {"GET / HTTP/1.1\r\n Host: a\r\n", "syntax error, unexpected ' ', expecting CRLF or TOKEN"},
      {"GET / HTTP/x.1\r\n", "syntax error, unexpected $undefined, expecting DIGIT"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, RefusalOf(c.head)) << c.head;
}

// Writes down everything the grammar recognised, in order.
class TranscriptHead final : public vemto::httpengine::HeadGrammarListener {
 public:
  void OnMethod(std::string_view m) override { text += "M[" + std::string(m) + "]"; }
  void OnTarget(std::string_view t) override { text += "T[" + std::string(t) + "]"; }
  void OnQuery(std::string_view q) override { text += "Q[" + std::string(q) + "]"; }
  void OnFragment() override { text += "F"; }
  void OnVersion(int major, int minor) override {
    text += "V[" + std::to_string(major) + "." + std::to_string(minor) + "]";
  }
  void OnHeader(std::string_view n, std::string_view v) override {
    text += "H[" + std::string(n) + "=" + std::string(v) + "]";
  }
  std::string text;
};

struct Outcome {
  std::string transcript;
  std::string message;
  size_t taken = 0;  // bytes the grammar took before it decided
};

// `step` 0 feeds byte by byte; otherwise in pieces of `step` bytes.
Outcome FeedIn(const std::string& input, size_t step) {
  TranscriptHead transcript;
  HeadGrammar grammar(transcript);
  Outcome outcome;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  while (outcome.taken < input.size() && grammar.State() == HeadGrammar::Progress::More) {
    if (step == 0) {
      grammar.Feed(bytes[outcome.taken++]);
      continue;
    }
    const size_t piece = std::min(step, input.size() - outcome.taken);
    const size_t taken = grammar.Feed(bytes + outcome.taken, piece);
    outcome.taken += taken;
    if (taken < piece) break;
  }
  if (grammar.State() == HeadGrammar::Progress::More) grammar.Finish();
  outcome.transcript = transcript.text;
  outcome.message = grammar.Message();
  return outcome;
}

// Whole runs of a word are taken at once; what the grammar sees, where it
// stops and how it refuses must stay what one byte at a time gives.
TEST(HeadGrammar, PiecesAreReadAsTheirBytesOneByOne) {
  const char* const heads[] = {
      "GET /a/b?x=1&y#frag HTTP/1.1\r\nHost: h\r\nX-Long: "
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "\r\n\r\nBODY after the head",
      "POST /p? HTTP/1.0\r\nA:\r\n folded\tvalue\r\n\tmore\r\nB:  \r\n\r\nrest",
      "GET /x HTTP/1.1\r\nEmpty:\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n",
      "GET / HTTP/1.1\nHost: a\r\n\r\n",
      "GET / HTTP/1.1\r\nA: b\nc\r\n\r\n",
      "GET /p\r\n",
      "GET /x y HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nHost : a\r\n\r\n",
      "GET / HTTP/1.1\r\nBad\x01Value: a\r\n\r\n",
      "GET / HTTP/1.1\r\nV: a\x7f\r\n\r\n",
      "GET /\xc3\xa9 HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nUnended: value",
      "M\r",
      "\r\n\r\nGET / HTTP/1.1\r\n\r\n",
      "",
  };
  for (const char* head : heads) {
    SCOPED_TRACE(head);
    const Outcome single = FeedIn(head, 0);
    for (size_t step : {1, 2, 3, 7, 4096}) {
      SCOPED_TRACE(step);
      const Outcome pieces = FeedIn(head, step);
      EXPECT_EQ(single.transcript, pieces.transcript);
      EXPECT_EQ(single.message, pieces.message);
      EXPECT_EQ(single.taken, pieces.taken);
    }
  }
  // Not a byte past the empty line that ends the head.
  EXPECT_EQ(std::string(heads[0]).find("BODY"), FeedIn(heads[0], 4096).taken);
}

// A client may send stray empty lines after a body; they are no request.
TEST(HeadGrammar, EmptyLinesBeforeTheRequestLineArePassedOver) {
  const std::string head = "\r\n\r\nGET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  const Outcome outcome = FeedIn(head, 0);
  EXPECT_EQ("M[GET]T[/a]V[1.1]H[Host= h]", outcome.transcript);
  EXPECT_EQ("", outcome.message);
  EXPECT_EQ(head.size(), outcome.taken);
  // Only whole CR LF pairs: a bare LF or a lone CR is still no line end.
  EXPECT_NE("", FeedIn("\nGET / HTTP/1.1\r\n\r\n", 0).message);
  EXPECT_NE("", FeedIn("\rGET / HTTP/1.1\r\n\r\n", 0).message);
}

}  // namespace
