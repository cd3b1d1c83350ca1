// The grammar's refusals read like the parser generator's, which is what
// the logs have always shown.
#include <gtest/gtest.h>

#include <string>

#include "parser/HeadGrammar.h"

namespace {

using vemto::httpengine::HeadGrammar;

class IgnoreHead final : public vemto::httpengine::HeadGrammarListener {
 public:
  void OnMethod(std::string_view) override {}
  void OnTarget(std::string_view) override {}
  void OnQuery(std::string_view) override {}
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

}  // namespace
