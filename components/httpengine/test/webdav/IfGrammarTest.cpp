// The If grammar: what parses, and into which lists and conditions.
#include <gtest/gtest.h>

#include "webdav/IfGrammar.h"

using vemto::httpengine::IfList;
using vemto::httpengine::ParseIfText;

namespace {

// Lists as text: "tag|[!]kind:text,..." per list, kind s (state) or e (etag).
std::string Describe(const std::vector<IfList>& lists) {
  std::string out;
  for (const auto& list : lists) {
    if (!out.empty()) out += " ";
    out += list.tagged ? list.resourceTag : "-";
    out += "|";
    for (size_t i = 0; i < list.conditions.size(); ++i) {
      // The text of an entity tag keeps its quotes and its W/ mark, so (Not [W/"x"]) reads
      // -|!e:W/"x".
      const auto& c = list.conditions[i];
      if (i) out += ",";
      out += std::string(c.negated ? "!" : "") + (c.isEntityTag ? "e:" : "s:") + c.text;
    }
  }
  return out;
}

TEST(IfGrammar, TextsParseIntoListsOrAreRefused) {
  struct Row {
    const char* text;
    const char* lists;  // null: refused
  };
  // A tag reaches every list up to the next tag: the row with one tag before two lists gives that
  // tag in both results. Not is read in either case and needs no space after it. Tagged and
  // untagged lists do not mix.
  const Row rows[] = {
      {"(<opaquelocktoken:a>)", "-|s:opaquelocktoken:a"},
      {"  (<opaquelocktoken:a>)  ", "-|s:opaquelocktoken:a"},
      {"(<urn:a> [\"x\"])", "-|s:urn:a,e:\"x\""},
      {"(Not <urn:a>)", "-|!s:urn:a"},
      {"(not<urn:a>)", "-|!s:urn:a"},
      {"(Not [W/\"x\"])", "-|!e:W/\"x\""},
      {"(<DAV:no-lock>)", "-|s:DAV:no-lock"},
      {"(<urn:a>) (Not <DAV:no-lock>)", "-|s:urn:a -|!s:DAV:no-lock"},
      {"(<urn:a>), (<urn:b>)", "-|s:urn:a -|s:urn:b"},
      {"(<urn:a>),(<urn:b>)", "-|s:urn:a -|s:urn:b"},
      {"<http://h/a> (<urn:a>) (<urn:b>)", "http://h/a|s:urn:a http://h/a|s:urn:b"},
      {"</a> (<urn:a>) </b> ([\"e\"])", "/a|s:urn:a /b|e:\"e\""},
      {"([\"a\"])", "-|e:\"a\""},
      {"", nullptr},
      {"   ", nullptr},
      {"garbage", nullptr},
      {"()", nullptr},
      {"(<>)", nullptr},
      {"(<urn:a>", nullptr},
      {"<urn:a>", nullptr},                   // a tag without a list
      {"</a> (<urn:a>) </b>", nullptr},       // the last tag has none
      {"</a> </b> (<urn:a>)", nullptr},       // two tags in a row
      {"(<urn:a>) </a> (<urn:b>)", nullptr},  // tagged after untagged lists
      {"([x])", nullptr},                     // an entity tag needs quotes
      {"([\"x\"]", nullptr},
      {"(Not)", nullptr},
      {"(Nope <urn:a>)", nullptr},
      {"(<urn a>)", nullptr},
      {"(<urn:a>) x", nullptr},
      {"[\"x\"]", nullptr},
  };
  for (const Row& row : rows) {
    std::vector<IfList> lists;
    const bool parsed = ParseIfText(row.text, lists);
    EXPECT_EQ(row.lists != nullptr, parsed) << row.text;
    // Both are asked because a row that parses against expectation has a null text, which cannot
    // be compared. The check above has reported it already.
    if (parsed && row.lists) {
      EXPECT_EQ(row.lists, Describe(lists)) << row.text;
    }
  }
}

TEST(IfGrammar, RandomPrintableTextNeverCrashes) {
  // A fixed seed builds the same 200 texts in each run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 8192; ++i) {
      seed = seed * 1103515245 + 12345;
      // The high bits give a value from 0 to 94, so the characters run from space to tilde. The
      // first seed becomes 3554416254, its upper half is 54236, and 54236 % 95 = 86 gives 118, a
      // 'v'.
      text += static_cast<char>(0x20 + (seed >> 16) % 95);
    }
    std::vector<IfList> lists;
    EXPECT_FALSE(ParseIfText(text, lists));
  }
}

}  // namespace
