/*
 * These tests feed pref file text to the parser and check the values, names, default flags and
 * line numbers it reports, along with its errors. A small helper gathers both callbacks into one
 * result, so each test can compare good entries and errors side by side. Malformed input is
 * expected to cost only the bad statement, except for an unclosed comment, which ends the parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prefs/PrefParser.h"

using vemto::prefs::ParsedPref;
using vemto::prefs::ParsePrefs;
using vemto::prefs::PrefValue;

namespace {

struct Parsed {
  std::vector<ParsedPref> prefs;
  // Line number and reason, in the order reported.
  std::vector<std::pair<int, std::string>> errors;
};

// Both callbacks fill the local result by reference, so the parser has to make all its calls
// before ParsePrefs returns.
Parsed Parse(const std::string& text) {
  Parsed out;
  ParsePrefs(
      text, [&](const ParsedPref& p) { out.prefs.push_back(p); },
      [&](int line, const std::string& reason) { out.errors.emplace_back(line, reason); });
  return out;
}

struct ValueCase {
  const char* text;  // the value as written in the file
  PrefValue expected;
};

TEST(PrefParser, ReadsEveryValueForm) {
  // Covers both ends of the 32-bit range. Escapes name code points, not bytes: \xe9 becomes the
  // two bytes C3 A9. The pair D834 DD1E combines as 0x10000 + 0x34 * 0x400 + 0x11E = 0x1D11E,
  // which is four bytes in UTF-8.
  const ValueCase cases[] = {
      {"true", true},
      {"false", false},
      {"0", 0},
      {"-1", -1},
      {"+12", 12},
      {"70000", 70000},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {R"("")", std::string()},
      {R"("plain")", std::string("plain")},
      {R"("q\"b\\n\nr\rt\t")", std::string("q\"b\\n\nr\rt\t")},
      {R"("it\'s")", std::string("it's")},
      {R"("\u00e9\u20AC")", std::string("\xC3\xA9\xE2\x82\xAC")},
      {R"("\uD834\uDD1E")", std::string("\xF0\x9D\x84\x9E")},  // a surrogate pair
      {R"("\x41\xe9")", std::string("A\xC3\xA9")},
      {"\"h\xC3\xA9llo \xE2\x9C\x93\"", std::string("h\xC3\xA9llo \xE2\x9C\x93")},  // raw UTF-8
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = Parse(std::string("pref(\"v\", ") + c.text + ");");
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(p.errors.empty()) << p.errors.front().second;
    ASSERT_EQ(1u, p.prefs.size());
    EXPECT_EQ(c.expected, p.prefs[0].value);
  }
}

TEST(PrefParser, FunctionsCommentsAndLayout) {
  Parsed p = Parse(
      "\xEF\xBB\xBF// a header\n"
      "# shell-style comment\n"
      "pref(\"a\", 1); /* inline */ user_pref(\"b\", true);\n"
      "/* a comment\n"
      "   over lines */ sticky_pref(\"c\", \"x\");\n"
      "user_pref(\n"
      "  \"d\",   // a value on its own line\n"
      "  -5\n"
      ");\n");
  EXPECT_TRUE(p.errors.empty());
  ASSERT_EQ(4u, p.prefs.size());
  const struct {
    // True for pref and sticky_pref, false for user_pref.
    bool isDefault;
    const char* name;
    PrefValue value;
    int line;
  } expected[] = {{true, "a", 1, 3},
                  {false, "b", true, 3},
                  {true, "c", std::string("x"), 5},
                  {false, "d", -5, 6}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i].isDefault, p.prefs[i].isDefault) << i;
    EXPECT_EQ(expected[i].name, p.prefs[i].name) << i;
    EXPECT_EQ(expected[i].value, p.prefs[i].value) << i;
    EXPECT_EQ(expected[i].line, p.prefs[i].line) << i;
  }
}

struct MalformedCase {
  const char* badLine;
  // Matched as a substring, so the rest of the wording can change freely.
  const char* reasonPart;
};

// Each malformed line sits between two good ones: it is reported with its
// line number and the lines around it still load.
TEST(PrefParser, MalformedLineIsReportedAndSkipped) {
  const MalformedCase cases[] = {
      {"pref(\"n\", 2147483648);", "range"},
      {"pref(\"n\", -2147483649);", "range"},
      {"pref(\"n\", 99999999999999999999);", "range"},
      {"pref(\"n\", 1.5);", "not an integer"},
      {"pref(\"n\", yes);", "unknown value"},
      {"pref(\"n\", );", "expected a string"},
      {"pref(\"n\" 1);", "','"},
      {"pref(\"n\", 1;", "')'"},
      {"pref(\"n\", 1)", "';'"},
      {"pref(n, 1);", "name"},
      {"pref(\"\", 1);", "empty"},
      {"pref(\"n\", \"open);", "unterminated string"},
      {"pref(\"n\", \"\\q\");", "unknown escape"},
      {"pref(\"n\", \"\\uD834\");", "surrogate"},
      {"pref(\"n\", \"\\uDD1E\");", "surrogate"},
      {"pref(\"n\", \"\\u12\");", "four hex"},
      {"pref(\"n\", \"\\x4\");", "two hex"},
      {"pref(\"n\", \"\\u0000\");", "NUL"},
      {"setpref(\"n\", 1);", "unknown function"},
      {"42;", "expected pref"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.badLine);
    Parsed p = Parse(std::string("pref(\"before\", 1);\n") + c.badLine + "\npref(\"after\", 2);\n");
    // Exactly one error, so skipping the rest of a bad line must not raise further reports.
    ASSERT_EQ(1u, p.errors.size());
    EXPECT_EQ(2, p.errors[0].first);
    EXPECT_NE(std::string::npos, p.errors[0].second.find(c.reasonPart)) << p.errors[0].second;
    ASSERT_EQ(2u, p.prefs.size());
    EXPECT_EQ("before", p.prefs[0].name);
    EXPECT_EQ("after", p.prefs[1].name);
    EXPECT_EQ(PrefValue(2), p.prefs[1].value);
  }
}

TEST(PrefParser, UnterminatedCommentStopsWithOneReport) {
  Parsed p = Parse("pref(\"a\", 1);\n/* never closed\npref(\"b\", 2);\n");
  ASSERT_EQ(1u, p.prefs.size());
  ASSERT_EQ(1u, p.errors.size());
  EXPECT_EQ(2, p.errors[0].first);
}

}  // namespace
