/*
 * Checks the 8-bit and UTF-16 string classes: void and empty states, searching, editing,
 * substrings, number conversion, encoding conversion and hashing. Many tests are tables whose rows
 * hold an input or a computed result next to the expected value, with a loop below that compares
 * them. SEARCH_CASE and EDIT_CASE expand one call into a lambda for each character width, so both
 * families must give the same answer. The stream operators at the top make failed comparisons
 * readable. Functions that return raw buffers pass ownership to the test, which frees them with
 * NS_Free.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "nsMemory.h"
#include "nsString.h"

// Readable failure messages: show 8-bit strings as-is, UTF-16 as UTF-8.
std::ostream& operator<<(std::ostream& os, const nsACString& s) {
  // Built from pointer and length, so text after an embedded NUL is printed too. The suffix tells
  // a void string from an empty one, since the two compare equal.
  return os << '"' << std::string(s.Data(), s.Length()) << '"' << (s.IsVoid() ? " (void)" : "");
}
std::ostream& operator<<(std::ostream& os, const nsAString& s) {
  // The converted text is printed through the 8-bit overload above, which adds the quotes and has
  // to be declared first.
  return os << "u" << NS_ConvertUTF16toUTF8(s) << (s.IsVoid() ? " (void)" : "");
}

namespace {

// The length is passed explicitly so that table rows with embedded NULs arrive whole; a plain
// pointer constructor would stop at the first NUL.
nsCString Bytes(const std::string& s) { return nsCString(s.data(), uint32_t(s.size())); }
nsString Units(const std::u16string& s) { return nsString(s.data(), uint32_t(s.size())); }

// ---------------------------------------------------------------------------
// Basics, void vs empty, out-parameters
// ---------------------------------------------------------------------------

TEST(String, BasicAccessors) {
  nsCString s("hello");
  EXPECT_EQ(s.Length(), 5u);
  EXPECT_FALSE(s.IsEmpty());
  EXPECT_STREQ(s.get(), "hello");
  // EndReading points one past the last character, so the difference equals Length().
  EXPECT_EQ(s.EndReading() - s.BeginReading(), 5);
  EXPECT_EQ(s.Data(), s.get());
  EXPECT_EQ(s.CharAt(1), 'e');
  EXPECT_EQ(s[4], 'o');
  EXPECT_EQ(s.First(), 'h');
  EXPECT_EQ(s.Last(), 'o');
  EXPECT_TRUE(s.Contains('l'));
  EXPECT_FALSE(s.Contains('z'));
  EXPECT_EQ(s.CountChar('l'), 2u);

  nsString w(u"h\u00e9");
  EXPECT_EQ(w.Length(), 2u);
  EXPECT_EQ(w.Last(), char16_t(0xe9));
  // Index 2 is one past the last character, where the terminator must stand.
  EXPECT_EQ(w.get()[2], char16_t(0));

  // Counted construction keeps embedded NULs; null pointers give empty.
  nsCString withNul("a\0b", 3);
  // Without the count of 3, the length would be taken up to the NUL and come out as 1.
  EXPECT_EQ(withNul.Length(), 3u);
  EXPECT_EQ(withNul.CharAt(2), 'b');
  // The cast selects the pointer constructor. A null pointer gives an empty string that is not
  // void, unlike nsXPIDLCString further down.
  nsCString fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull.IsEmpty());
  EXPECT_FALSE(fromNull.IsVoid());
}

TEST(String, VoidIsDistinctFromEmpty) {
  nsCString s;
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_FALSE(s.IsVoid());

  // Text is put in first so that SetIsVoid(true) is also shown to drop the contents.
  s.AssignLiteral("text");
  s.SetIsVoid(true);
  EXPECT_TRUE(s.IsVoid());
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.Length(), 0u);
  // Even a void nsCString hands out a readable pointer to an empty text, so callers can use get()
  // without a null check.
  ASSERT_NE(s.get(), nullptr);
  EXPECT_STREQ(s.get(), "");
  // Comparison looks at contents only.
  EXPECT_TRUE(s == EmptyCString());

  // Copies carry the flag; mutations clear it.
  nsCString copy(s);
  EXPECT_TRUE(copy.IsVoid());
  nsCString assigned;
  assigned = s;
  EXPECT_TRUE(assigned.IsVoid());

  // Several of these leave the length at 0, such as Truncate and SetLength(0). For them the
  // cleared flag is the only visible effect, which an early return for "nothing to do" would lose.
  const std::vector<std::pair<const char*, std::function<void(nsCString&)>>> mutations = {
      {"Assign", [](nsCString& v) { v.Assign("x"); }},
      {"Append char", [](nsCString& v) { v.Append('x'); }},
      {"Truncate", [](nsCString& v) { v.Truncate(); }},
      {"SetLength", [](nsCString& v) { v.SetLength(0); }},
      {"AppendInt", [](nsCString& v) { v.AppendInt(1); }},
      {"SetIsVoid(false)", [](nsCString& v) { v.SetIsVoid(false); }},
  };
  for (const auto& [name, mutate] : mutations) {
    // A fresh void string per row, because the previous mutation has already cleared the flag.
    nsCString v;
    v.SetIsVoid(true);
    mutate(v);
    EXPECT_FALSE(v.IsVoid()) << name;
  }

  EXPECT_TRUE(VoidCString().IsVoid());
  EXPECT_TRUE(VoidString().IsVoid());
  EXPECT_TRUE(EmptyCString().IsEmpty());
  EXPECT_FALSE(EmptyCString().IsVoid());
  EXPECT_TRUE(EmptyString().IsEmpty());
  EXPECT_FALSE(EmptyString().IsVoid());
}

// Interfaces fill the caller's string through the abstract base.
void GetName(nsACString& aOut) { aOut.AssignLiteral("name"); }
// Assigning a void string passes the flag on, which lets a callee report "no value" as distinct
// from an empty one.
void GetNothing(nsACString& aOut) { aOut = VoidCString(); }
void GetWide(nsAString& aOut) { aOut.AssignLiteral(u"wide"); }

// One function taking the abstract base must be able to fill flat, auto and XPIDL strings alike,
// replacing what they held before.
TEST(String, OutParametersAssignThroughBase) {
  nsCString flat("old");
  nsAutoCString autoStr;
  nsXPIDLCString xpidl;
  GetName(flat);
  GetName(autoStr);
  GetName(xpidl);
  EXPECT_EQ(flat, "name");
  EXPECT_EQ(autoStr, "name");
  EXPECT_STREQ(xpidl.get(), "name");

  GetNothing(flat);
  EXPECT_TRUE(flat.IsVoid());

  nsAutoString wide;
  GetWide(wide);
  EXPECT_TRUE(wide.EqualsLiteral("wide"));
}

// The buffer comes from NS_strdup and its ownership goes to the caller; here getter_Copies hands
// it to a string.
void CopyOutName(char** aResult) { *aResult = NS_strdup("copied"); }
void CopyOutNull(char** aResult) { *aResult = nullptr; }

TEST(String, XPIDLStringAndGetterCopies) {
  nsXPIDLCString s;
  // A new nsXPIDLCString starts void and its get() returns null, where a void nsCString returns a
  // pointer to an empty text.
  EXPECT_TRUE(s.IsVoid());
  EXPECT_EQ(s.get(), nullptr);
  EXPECT_EQ(static_cast<const char*>(s), nullptr);

  CopyOutName(getter_Copies(s));
  // The result is read in a separate statement, after the temporary made by getter_Copies has been
  // destroyed.
  ASSERT_NE(s.get(), nullptr);
  EXPECT_STREQ(s.get(), "copied");
  EXPECT_TRUE(s == "copied");

  // A callee that stores null must turn the string void again, dropping the "copied" text from the
  // earlier call.
  CopyOutNull(getter_Copies(s));
  EXPECT_TRUE(s.IsVoid());
  EXPECT_EQ(s.get(), nullptr);

  s = "x";
  // Passing s directly uses the implicit conversion to const char*, which the class offers besides
  // get().
  EXPECT_STREQ(s, "x");
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.get(), nullptr);

  // getter_Copies also works on an ordinary string.
  nsCString plain;
  CopyOutName(getter_Copies(plain));
  EXPECT_EQ(plain, "copied");
}

TEST(String, AdoptTakesNSAllocBuffers) {
  nsCString s;
  // The string takes ownership of the buffer, so the test must not free it as well.
  s.Adopt(NS_strdup("adopted"));
  EXPECT_EQ(s, "adopted");

  // The buffer holds 11 characters, but the given length of 5 decides what belongs to the string.
  s.Adopt(NS_strdup("hello world"), 5);
  EXPECT_EQ(s, "hello");

  // Adopting null gives a void string, although constructing an nsCString from a null pointer
  // gives one that is merely empty.
  s.Adopt(nullptr);
  EXPECT_TRUE(s.IsVoid());

  nsString w;
  w.Adopt(NS_strdup(u"wide"));
  EXPECT_TRUE(w.EqualsLiteral("wide"));
}

// ---------------------------------------------------------------------------
// Searching: every case runs on both families (needles are ASCII).
// ---------------------------------------------------------------------------

struct SearchCase {
  // Source text of the call, taken from the macro argument and printed when the row fails.
  const char* expr;
  // The two functions run the same call on an 8-bit and a UTF-16 haystack and must return the same
  // index.
  std::function<int32_t(const nsACString&)> narrow;
  std::function<int32_t(const nsAString&)> wide;
  int32_t expected;
};
// Pastes the call after "s." in two lambdas. They capture by reference because some rows use the
// local needle hello. The cast brings the result to int32_t, so kNotFound and real indexes compare
// alike.
#define SEARCH_CASE(call, expected)                                                              \
  SearchCase {                                                                                   \
#call, [&](const nsACString&                                                                 \
                   s) { return int32_t(s.call); }, [&](const nsAString&                          \
                                                           s) { return int32_t(s.call); },       \
                                                                                        expected \
  }

// Forward searches treat a negative offset as 0 and find nothing from an offset past the end.
// Backward searches clamp instead: RFind of "d" from 1000 still finds index 17. An empty needle
// matches where the search starts, so offset 3 gives 3.
TEST(String, SearchTable) {
  //                         0         1
  //                         012345678901234567
  const nsCString haystack("Hello, hello world");
  // Widening ASCII keeps one unit per character, so one expected index serves both haystacks.
  const NS_ConvertASCIItoUTF16 wideHaystack(haystack);
  const nsCString hello("hello");

  // The count argument differs between calls. In Find it bounds the start position: 12 stops short
  // of "world" at index 13, while 13 reaches it. In FindChar it is the number of characters looked
  // at: from 4, five end at index 8 and six take in the 'l' at 9. Backward searches count down:
  // from 15, five positions end at 11 and six reach the 'l' at 10.
  const SearchCase cases[] = {
      SEARCH_CASE(Find("hello"), 7),
      SEARCH_CASE(Find("hello", true), 0),
      SEARCH_CASE(Find("HELLO", true, 1), 7),
      SEARCH_CASE(Find(hello, false, 8), kNotFound),
      SEARCH_CASE(Find("Hello", false, -5), 0),
      SEARCH_CASE(Find("l", false, 5), 9),
      SEARCH_CASE(Find("world", false, 0, 12), kNotFound),
      SEARCH_CASE(Find("world", false, 0, 13), 13),
      SEARCH_CASE(Find("", false, 3), 3),
      SEARCH_CASE(Find("xyz"), kNotFound),
      SEARCH_CASE(Find("d", false, 100), kNotFound),
      SEARCH_CASE(Find("Hello, hello world!"), kNotFound),

      SEARCH_CASE(RFind("hello"), 7),
      SEARCH_CASE(RFind("HELLO", true), 7),
      SEARCH_CASE(RFind("HELLO", true, 6), 0),
      SEARCH_CASE(RFind(hello, false, 7), 7),
      SEARCH_CASE(RFind("l"), 16),
      SEARCH_CASE(RFind("l", false, 15), 10),
      SEARCH_CASE(RFind("l", false, 15, 5), kNotFound),
      SEARCH_CASE(RFind("l", false, 15, 6), 10),
      SEARCH_CASE(RFind("d", false, 1000), 17),
      SEARCH_CASE(RFind("o", false, 3), kNotFound),
      SEARCH_CASE(RFind("Hello, hello world!"), kNotFound),

      SEARCH_CASE(FindChar('l'), 2),
      SEARCH_CASE(FindChar('l', 4), 9),
      SEARCH_CASE(FindChar('l', 4, 5), kNotFound),
      SEARCH_CASE(FindChar('l', 4, 6), 9),
      SEARCH_CASE(FindChar('l', 18), kNotFound),
      SEARCH_CASE(FindChar('z'), kNotFound),
      SEARCH_CASE(RFindChar('l'), 16),
      SEARCH_CASE(RFindChar('l', 15), 10),
      SEARCH_CASE(RFindChar('l', 15, 5), kNotFound),
      SEARCH_CASE(RFindChar('H'), 0),

      SEARCH_CASE(FindCharInSet(",w"), 5),
      SEARCH_CASE(FindCharInSet(",w", 6), 13),
      SEARCH_CASE(FindCharInSet("xyz"), kNotFound),
      SEARCH_CASE(RFindCharInSet("eo"), 14),
      SEARCH_CASE(RFindCharInSet("eo", 10), 8),
      SEARCH_CASE(RFindCharInSet("Z"), kNotFound),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.narrow(haystack), c.expected) << "8-bit " << c.expr;
    EXPECT_EQ(c.wide(wideHaystack), c.expected) << "UTF-16 " << c.expr;
  }

  // Empty haystacks find nothing but the empty needle.
  nsCString empty;
  // With unsigned lengths, a last index computed as Length() - 1 would wrap round for an empty
  // string, so the backward searches are tried as well.
  EXPECT_EQ(empty.Find("a"), kNotFound);
  EXPECT_EQ(empty.RFind("a"), kNotFound);
  EXPECT_EQ(empty.RFindChar('a'), kNotFound);
  EXPECT_EQ(empty.RFindCharInSet("a"), kNotFound);
  EXPECT_EQ(empty.Find(""), 0);

  // UTF-16 needles on a UTF-16 haystack, beyond ASCII.
  nsString w(u"a\u00e9b\u00e9");
  // The accented letter stands at indexes 1 and 3, so the forward search must give 1 and the
  // backward one 3.
  EXPECT_EQ(w.Find(u"\u00e9b"), 1);
  EXPECT_EQ(w.RFindChar(char16_t(0xe9)), 3);
  EXPECT_EQ(w.Find(u"\u00c9", true), kNotFound);  // case folding is ASCII only
}

TEST(String, ComparisonTable) {
  // A count limits the comparison: EqualsASCII("Hello!", 5) ignores the "!", and
  // EqualsIgnoreCase("HELP", 3) looks at "HEL" alone. A prefix without a count is not equal, as
  // the "Hell" rows show.
  const nsCString s("Hello");
  // The calls run while the array is being built; the loop below only compares. The "UTF-8 after
  // ASCII" row needs bytes compared as unsigned: 'z' is 0x7A and sorts before 0xC3, which as a
  // signed char would be negative and sort first.
  struct Case {
    const char* what;
    bool actual;
    bool expected;
  } cases[] = {
      {"Equals same", s.Equals(nsCString("Hello")), true},
      {"Equals ptr", s.Equals("Hello"), true},
      {"Equals differs by case", s.Equals("hello"), false},
      {"Equals comparator", s.Equals("hELLO", nsCaseInsensitiveCStringComparator()), true},
      {"Equals comparator length", s.Equals("hELL", nsCaseInsensitiveCStringComparator()), false},
      {"EqualsLiteral", s.EqualsLiteral("Hello"), true},
      {"EqualsLiteral prefix", s.EqualsLiteral("Hell"), false},
      {"EqualsASCII", s.EqualsASCII("Hello"), true},
      {"EqualsASCII counted", s.EqualsASCII("Hello!", 5), true},
      {"LowerCaseEqualsLiteral", s.LowerCaseEqualsLiteral("hello"), true},
      {"LowerCaseEqualsASCII", s.LowerCaseEqualsASCII("help"), false},
      {"EqualsIgnoreCase", s.EqualsIgnoreCase("HELLO"), true},
      {"EqualsIgnoreCase count", s.EqualsIgnoreCase("HELP", 3), true},
      {"EqualsIgnoreCase mismatch", s.EqualsIgnoreCase("HELP"), false},
      {"BeginsWith", s.BeginsWith("He"_ns), true},
      {"BeginsWith longer", s.BeginsWith("Hello!"_ns), false},
      {"BeginsWith ci", s.BeginsWith("hE"_ns, nsCaseInsensitiveCStringComparator()), true},
      {"EndsWith", s.EndsWith("llo"_ns), true},
      {"EndsWith case", s.EndsWith("LLO"_ns), false},
      {"StringBeginsWith", StringBeginsWith(s, "Hel"_ns), true},
      {"StringBeginsWith ci", StringBeginsWith(s, "hel"_ns, nsCaseInsensitiveCStringComparator()),
       true},
      {"StringEndsWith", StringEndsWith(s, "o"_ns), true},
      {"StringEndsWith ci", StringEndsWith(s, "LO"_ns, nsCaseInsensitiveCStringComparator()), true},
      {"StringEndsWith empty", StringEndsWith(s, EmptyCString()), true},
      {"== ptr", s == "Hello", true},
      {"ptr ==", "Hello" == s, true},
      {"!= ptr", s != "Hellp", true},
      {"== derived", s == NS_LITERAL_CSTRING("Hello"), true},
      {"< ", nsCString("abc") < nsCString("abd"), true},
      {"< prefix", nsCString("ab") < "abc", true},
      {"UTF-8 after ASCII", nsCString("z") < nsCString("\xc3\xa9"), true},
      {"UTF-16 equality", nsString(u"Hello") == NS_ConvertASCIItoUTF16(s), true},
      {"UTF-16 EqualsLiteral narrow", nsString(u"Hi").EqualsLiteral("Hi"), true},
      {"UTF-16 LowerCaseEqualsLiteral", nsString(u"HI").LowerCaseEqualsLiteral("hi"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;

  // Only the sign of the result is fixed. At index 3 'l' is less than 'p', so "Hello" sorts before
  // "Help"; against its own prefix "Hell" the longer string is the greater.
  EXPECT_LT(s.Compare("Help"), 0);
  EXPECT_GT(s.Compare("Hell"), 0);
  EXPECT_EQ(s.Compare("HELLO", true), 0);
  // The count of 3 stops before the first difference, so "Hel" is compared with "Hel".
  EXPECT_EQ(s.Compare("Help", false, 3), 0);
  EXPECT_EQ(Compare(s, "HELLO"_ns, nsCaseInsensitiveCStringComparator()), 0);
  // The default comparison goes by character value, and 'e' (0x65) is greater than 'E' (0x45).
  EXPECT_GT(Compare(s, "HELLO"_ns), 0);
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

struct EditCase {
  // Kept as plain ASCII so that the same input and expected text can be used for both widths.
  const char* input;
  const char* expr;
  // These change the string in place and return nothing; the loop checks the string afterwards.
  std::function<void(nsACString&)> narrow;
  std::function<void(nsAString&)> wide;
  const char* expected;
};
// Unlike SEARCH_CASE, the lambdas capture nothing, so the call may use literals but no local
// variables of the test.
#define EDIT_CASE(input, call, expected)                                                \
  EditCase {                                                                            \
    input, #call, [](nsACString& s) { s.call; }, [](nsAString& s) { s.call; }, expected \
  }

// Positions and lengths beyond the end are clamped: Cut(3, 100) removes the rest, Cut(10, 2)
// removes nothing, Insert at 99 appends, and Truncate(50) does not lengthen the string.
TEST(String, EditTable) {
  // Trim takes a set of characters, not a sequence, so "xyaxy" loses both on either side. Its
  // flags choose the leading end, the trailing end, and whether to keep enclosing quotes and trim
  // inside them. StripChar('a', 3) starts at index 3, so "banana" keeps its first 'a' and becomes
  // "bann". CompressWhitespace(false, false) still shrinks the runs at the ends, but to one space
  // instead of none.
  const EditCase cases[] = {
      EDIT_CASE("  a b  ", Trim(" "), "a b"),
      EDIT_CASE("  a b  ", Trim(" ", true, false), "a b  "),
      EDIT_CASE("  a b  ", Trim(" ", false, true), "  a b"),
      EDIT_CASE("xyaxy", Trim("xy"), "a"),
      EDIT_CASE("xyxy", Trim("xy"), ""),
      EDIT_CASE("\" a \"", Trim(" ", true, true, true), "\"a\""),
      EDIT_CASE("\" a \"", Trim(" \""), "a"),
      EDIT_CASE("a-b_c-d", StripChars("-_"), "abcd"),
      EDIT_CASE("banana", StripChar('a'), "bnn"),
      EDIT_CASE("banana", StripChar('a', 3), "bann"),
      EDIT_CASE(" a\tb\r\nc\f ", StripWhitespace(), "abc"),
      EDIT_CASE("a\r\nb\n", StripCRLF(), "ab"),
      EDIT_CASE("  a \t\n b  ", CompressWhitespace(), "a b"),
      EDIT_CASE("  a \t\n b  ", CompressWhitespace(false, false), " a b "),
      EDIT_CASE("  a  ", CompressWhitespace(true, false), "a "),
      EDIT_CASE("hello", Cut(1, 3), "ho"),
      EDIT_CASE("hello", Cut(3, 100), "hel"),
      EDIT_CASE("hello", Cut(10, 2), "hello"),
      EDIT_CASE("hello", Truncate(2), "he"),
      EDIT_CASE("hello", Truncate(), ""),
      EDIT_CASE("hello", Truncate(50), "hello"),
      EDIT_CASE("a.b.c", ReplaceChar('.', '/'), "a/b/c"),
      EDIT_CASE("a.b,c", ReplaceChar(".,", '_'), "a_b_c"),
      EDIT_CASE("MiXed 123", ToLowerCase(), "mixed 123"),
      EDIT_CASE("MiXed 123", ToUpperCase(), "MIXED 123"),
      EDIT_CASE("ac", Insert('b', 1), "abc"),
      EDIT_CASE("ab", Insert('c', 99), "abc"),
      EDIT_CASE("hello", Replace(1, 3, 'X'), "hXo"),
      EDIT_CASE("x", AppendInt(-5), "x-5"),
      EDIT_CASE("x", AppendLiteral("yz"), "xyz"),
      EDIT_CASE("x", AssignLiteral("yz"), "yz"),
      EDIT_CASE("x", AppendASCII("yz", 1), "xy"),
      EDIT_CASE("x", AssignASCII("abc"), "abc"),
      EDIT_CASE("abc", SetLength(2), "ab"),
  };
  for (const auto& c : cases) {
    // The call edits its string, so each width gets its own copy of the input.
    nsCString narrow(c.input);
    c.narrow(narrow);
    EXPECT_TRUE(narrow.EqualsASCII(c.expected)) << c.input << " ." << c.expr << " -> " << narrow;

    NS_ConvertASCIItoUTF16 wide(c.input);
    c.wide(wide);
    EXPECT_TRUE(wide.EqualsASCII(c.expected)) << c.input << " ." << c.expr << " -> " << wide;
  }
}

TEST(String, ReplaceInsertAndAliasing) {
  nsCString s("one two one");
  // The replacement is longer than the target, so the text grows from 11 to 15 characters and the
  // second match moves while the work is going on.
  s.ReplaceSubstring("one", "three");
  EXPECT_EQ(s, "three two three");
  s.ReplaceSubstring("", "x");  // an empty target must not loop
  EXPECT_EQ(s, "three two three");
  s.ReplaceSubstring("e", "ee");  // replacement containing the target
  // Each "three" goes from two e's to four. The search has to continue after the inserted text,
  // since looking at it again would keep finding the target.
  EXPECT_EQ(s, "threeee two threeee");

  nsString w(u"a-b-c");
  w.ReplaceSubstring(NS_LITERAL_STRING("-"), NS_LITERAL_STRING("+="));
  EXPECT_TRUE(w.EqualsLiteral("a+=b+=c"));

  nsCString r("hello");
  r.Replace(0, 1, "J");
  EXPECT_EQ(r, "Jello");
  // Replaces zero characters at the end, which makes it an insertion, and the count takes just one
  // of the two exclamation marks.
  r.Replace(5, 0, "!!", 1);
  EXPECT_EQ(r, "Jello!");
  r.Insert("[", 0);
  // An insertion position equal to the length is valid and appends.
  r.Insert(nsCString("]"), r.Length());
  EXPECT_EQ(r, "[Jello!]");

  // Operations that read from the string they modify.
  nsCString a("ab");
  // The source is the buffer being grown, so its text has to survive a reallocation and must not
  // be read at its new, longer length.
  a.Append(a);
  EXPECT_EQ(a, "abab");
  // Inserting "abab" after its own first character gives "a" + "abab" + "bab". Moving the tail
  // before the source was saved would spoil the inserted part.
  a.Insert(a, 1);
  EXPECT_EQ(a, "aababbab");
  a.Assign("xyz");
  // The middle character is replaced by the whole old value: "x" + "xyz" + "z".
  a.Replace(1, 1, a);
  EXPECT_EQ(a, "xxyzz");
  // Here the source is a bare pointer into the string's own buffer, so the overlap can be
  // recognised only by address. The two characters from index 1 are "xy".
  a.Append(a.get() + 1, 2);
  EXPECT_EQ(a, "xxyzzxy");
  // The target is the string itself, so it must still be readable while the result replaces it.
  a.ReplaceSubstring(a, nsCString("!"));
  EXPECT_EQ(a, "!");
  nsCString m("abcdef");
  // Source and destination are the same object, so the three characters from index 2 must be taken
  // before the old text is dropped. The return value is the number copied.
  EXPECT_EQ(m.Mid(m, 2, 3), 3u);
  EXPECT_EQ(m, "cde");
}

TEST(String, WritingAndCapacity) {
  nsCString s;
  // Makes room for three characters to be written through BeginWriting. The terminator at index 3
  // is the string's own job, as the check below shows.
  s.SetLength(3);
  std::memcpy(s.BeginWriting(), "abc", 3);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(s.get()[3], '\0');
  EXPECT_EQ(s.EndWriting() - s.BeginWriting(), 3);

  // Asks for room without changing the text; the string may reserve more than requested, so the
  // check is for at least 100.
  s.SetCapacity(100);
  EXPECT_GE(s.Capacity(), 100u);
  EXPECT_EQ(s, "abc");
  // A capacity below the current length cuts the text, here from "abc" to "a".
  s.SetCapacity(1);
  EXPECT_EQ(s, "a");

  // Appending a character at a time stays cheap and correct.
  nsCString big;
  // Growing by a fixed small step would copy the text again and again over 200000 appends, so this
  // loop also makes poor buffer growth felt as a slow test.
  for (int i = 0; i < 200000; ++i) big.Append(char('a' + i % 26));
  EXPECT_EQ(big.Length(), 200000u);
  // 199999 % 26 is 7, so the last character is 'h'.
  EXPECT_EQ(big.Last(), char('a' + 199999 % 26));
}

TEST(String, ConcatenationAndCompoundAssignment) {
  nsCString mid("b");
  // Chains a literal, a string object, a C string and a single character, so each kind of
  // right-hand operand is used once.
  nsCString joined = NS_LITERAL_CSTRING("a") + mid + "c" + 'd';
  EXPECT_EQ(joined, "abcd");
  // A C string on the left needs an operator of its own, since no string object comes first.
  nsCString prefixed = "x" + mid;
  EXPECT_EQ(prefixed, "xb");

  nsString w;
  w += u"a";
  w += char16_t('b');
  w += NS_LITERAL_STRING("c");
  EXPECT_TRUE(w.EqualsLiteral("abc"));
  // Builds a new string and leaves w as it was.
  nsString wj = w + u"!";
  EXPECT_TRUE(wj.EqualsLiteral(u"abc!"));
}

// ---------------------------------------------------------------------------
// Substrings
// ---------------------------------------------------------------------------

TEST(String, SubstringsClampToTheSource) {
  // A start past the end gives an empty result, and a length that runs over is cut: from index 2,
  // a length of 100 yields "llo". StringHead and StringTail fall back to the whole string.
  const nsCString s("hello");
  struct Case {
    const char* what;
    // Held as an nsCString, so each substring is copied into the row whatever type the expression
    // returns.
    nsCString actual;
    const char* expected;
  } cases[] = {
      {"Substring(1,3)", Substring(s, 1, 3), "ell"},
      {"Substring(3)", Substring(s, 3), "lo"},
      {"Substring(2,100)", Substring(s, 2, 100), "llo"},
      {"Substring(10)", Substring(s, 10), ""},
      {"Substring(ptr,ptr)", Substring(s.BeginReading() + 1, s.EndReading() - 1), "ell"},
      {"Substring(ptr,len)", Substring(s.get(), 2u), "he"},
      {"StringHead", StringHead(s, 2), "he"},
      {"StringHead long", StringHead(s, 99), "hello"},
      {"StringTail", StringTail(s, 2), "lo"},
      {"StringTail long", StringTail(s, 99), "hello"},
      {"nsDependentCSubstring", nsDependentCSubstring(s, 1, 2), "el"},
      {"nsDependentCString", nsDependentCString(s.get() + 3), "lo"},
      {"nsDependentCString counted", nsDependentCString(s.get(), 1), "h"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;

  nsCString out;
  // Left, Right and Mid replace the contents of the output string and return how many characters
  // it received, so Right with 10 on five characters returns 5.
  EXPECT_EQ(s.Left(out, 2), 2u);
  EXPECT_EQ(out, "he");
  EXPECT_EQ(s.Right(out, 3), 3u);
  EXPECT_EQ(out, "llo");
  EXPECT_EQ(s.Right(out, 10), 5u);
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(s.Mid(out, 1, 2), 2u);
  EXPECT_EQ(out, "el");
  // A start past the end returns 0 and must also clear the output, which still holds "el" from the
  // call before.
  EXPECT_EQ(s.Mid(out, 9, 2), 0u);
  EXPECT_TRUE(out.IsEmpty());

  nsString w(u"w\u00e9xyz");
  // Positions count UTF-16 units, and the accented letter takes one, so two units from index 1 are
  // that letter and "x".
  EXPECT_TRUE(Substring(w, 1, 2).Equals(u"\u00e9x"));
  EXPECT_TRUE(StringTail(w, 2).EqualsLiteral("yz"));

  nsACString::const_iterator start, end;
  s.BeginReading(start);
  s.EndReading(end);
  // The end iterator is exclusive. Moving both inward turns the range from 0 to 5 into 1 to 4,
  // which is "ell" with a distance of 3.
  ++start;
  --end;
  EXPECT_EQ(Substring(start, end), "ell");
  EXPECT_EQ(Distance(start, end), 3u);
  EXPECT_EQ(*start, 'e');
}

TEST(String, FindInReadable) {
  const nsCString s("Content-Type: text/html");
  EXPECT_TRUE(FindInReadable("text"_ns, s));
  EXPECT_FALSE(FindInReadable("TEXT"_ns, s));
  EXPECT_TRUE(CaseInsensitiveFindInReadable("TEXT"_ns, s));

  nsACString::const_iterator start, end;
  s.BeginReading(start);
  s.EndReading(end);
  // The iterators serve as input and output: they enter as the range to search and come back as
  // the bounds of the match. "Content-Type" has 12 characters, so ": " spans 12 to 14.
  ASSERT_TRUE(FindInReadable(": "_ns, start, end));
  EXPECT_EQ(start.get() - s.get(), 12);
  EXPECT_EQ(end.get() - s.get(), 14);
  // The count is case-sensitive: two in "Content", two in "text" and one in "html", without the
  // capital in "Type".
  EXPECT_EQ(CountCharInReadable(s, 't'), 5u);
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

TEST(String, ToIntegerTable) {
  // Out-of-range values are refused, not clamped: 2147483647 is accepted and 2147483648 fails. The
  // same goes for hexadecimal, where "80000000" is an error and not a negative number. Whitespace
  // around the number is skipped, but a space or letter inside it makes the whole text invalid,
  // with no partial result.
  struct Case {
    const char* input;
    uint32_t radix;
    int32_t value;
    // When false, the returned value must be 0 and the status NS_ERROR_ILLEGAL_VALUE.
    bool ok;
  } cases[] = {
      {"123", 10, 123, true},
      {"-123", 10, -123, true},
      {"+7", 10, 7, true},
      {"  42\t", 10, 42, true},
      {"0", 10, 0, true},
      {"-0", 10, 0, true},
      {"2147483647", 10, INT32_MAX, true},
      {"-2147483648", 10, INT32_MIN, true},
      {"2147483648", 10, 0, false},
      {"-2147483649", 10, 0, false},
      {"99999999999999999999", 10, 0, false},
      {"ff", 16, 255, true},
      {"FF", 16, 255, true},
      {"0xFF", 16, 255, true},
      {"-0x10", 16, -16, true},
      {"7fffffff", 16, INT32_MAX, true},
      {"80000000", 16, 0, false},
      {"777", 8, 511, true},
      {"8", 8, 0, false},
      {"ff", 10, 0, false},
      {"12a", 10, 0, false},
      {"abc", 10, 0, false},
      {"1 2", 10, 0, false},
      {"1.5", 10, 0, false},
      {"", 10, 0, false},
      {"   ", 10, 0, false},
      {"-", 10, 0, false},
      {"0x", 16, 0, false},
      {"--1", 10, 0, false},
  };
  for (const auto& c : cases) {
    // Preset to success, so a failing row passes only if ToInteger really writes the error.
    nsresult rv = NS_OK;
    int32_t v = nsCString(c.input).ToInteger(&rv, c.radix);
    EXPECT_EQ(NS_SUCCEEDED(rv), c.ok) << c.input;
    EXPECT_EQ(v, c.value) << c.input;
    if (!c.ok) {
      EXPECT_EQ(rv, NS_ERROR_ILLEGAL_VALUE) << c.input;
    }

    // Reset because the 8-bit call may have left an error that would hide a missing one here.
    rv = NS_OK;
    int32_t w = NS_ConvertASCIItoUTF16(c.input).ToInteger(&rv, c.radix);
    EXPECT_EQ(NS_SUCCEEDED(rv), c.ok) << "UTF-16 " << c.input;
    EXPECT_EQ(w, c.value) << "UTF-16 " << c.input;
  }

  // Non-ASCII digits are not digits.
  nsresult rv = NS_OK;
  nsString(u"\u0661\u0662").ToInteger(&rv);
  EXPECT_EQ(rv, NS_ERROR_ILLEGAL_VALUE);
  // A null status pointer is tolerated.
  EXPECT_EQ(nsCString("5").ToInteger(nullptr), 5);
}

TEST(String, ToInteger64AndDouble) {
  // Covers both ends of the 64-bit range and the first value beyond it. 4294967296 is 2 to the
  // power 32, which would come out as 0 if cut to 32 bits.
  struct IntCase {
    const char* input;
    int64_t value;
    bool ok;
  } ints[] = {
      {"9223372036854775807", INT64_MAX, true},
      {"-9223372036854775808", INT64_MIN, true},
      {"9223372036854775808", 0, false},
      {"4294967296", 4294967296LL, true},
  };
  for (const auto& c : ints) {
    nsresult rv = NS_OK;
    EXPECT_EQ(nsCString(c.input).ToInteger64(&rv), c.value) << c.input;
    EXPECT_EQ(NS_SUCCEEDED(rv), c.ok) << c.input;
  }
  nsresult rv = NS_OK;
  // The sign applies to the hexadecimal magnitude, so this is one above INT64_MIN.
  EXPECT_EQ(nsCString("-7fffffffffffffff").ToInteger64(&rv, 16), -INT64_MAX);
  EXPECT_EQ(rv, NS_OK);

  // The values can be compared exactly because 1.5, 3.25 and 0.5 have exact binary forms. "1e999"
  // is too large for a double and must be an error, not infinity.
  struct DoubleCase {
    const char* input;
    double value;
    bool ok;
  } doubles[] = {
      {"1.5", 1.5, true}, {"-2e3", -2000.0, true}, {" 3.25 ", 3.25, true}, {"+0.5", 0.5, true},
      {"42", 42.0, true}, {"abc", 0, false},       {"1.5x", 0, false},     {"", 0, false},
      {"++1", 0, false},  {"1e999", 0, false},
  };
  for (const auto& c : doubles) {
    rv = NS_OK;
    EXPECT_EQ(nsCString(c.input).ToDouble(&rv), c.value) << c.input;
    EXPECT_EQ(NS_SUCCEEDED(rv), c.ok) << c.input;
    rv = NS_OK;
    EXPECT_EQ(NS_ConvertASCIItoUTF16(c.input).ToDouble(&rv), c.value) << "UTF-16 " << c.input;
    EXPECT_EQ(NS_SUCCEEDED(rv), c.ok) << "UTF-16 " << c.input;
  }

  rv = NS_OK;
  EXPECT_EQ(nsCString("0.25").ToFloat(&rv), 0.25f);
  EXPECT_EQ(rv, NS_OK);
  // 1e39 fits in a double but exceeds the largest float, about 3.4e38, so ToFloat has to check the
  // narrower range itself.
  nsCString("1e39").ToFloat(&rv);
  EXPECT_EQ(rv, NS_ERROR_ILLEGAL_VALUE);
}

TEST(String, AppendNumbersTable) {
  // In hexadecimal, negative numbers show the bits of their own type, so -1 gives eight f's as
  // int32 and sixteen as int64. Floats use plain notation at 0.000001 and an exponent at 1e-7. The
  // single-precision 0.1f must print as 0.1, not with the extra digits that widening it to double
  // would bring out.
  struct Case {
    const char* what;
    std::function<void(nsACString&)> append;
    const char* expected;
  } cases[] = {
      {"int32 negative", [](nsACString& s) { s.AppendInt(int32_t(-42)); }, "-42"},
      {"int32 hex", [](nsACString& s) { s.AppendInt(int32_t(255), 16); }, "ff"},
      {"int32 -1 hex", [](nsACString& s) { s.AppendInt(int32_t(-1), 16); }, "ffffffff"},
      {"int32 octal", [](nsACString& s) { s.AppendInt(int32_t(8), 8); }, "10"},
      {"int64 min", [](nsACString& s) { s.AppendInt(std::numeric_limits<int64_t>::min()); },
       "-9223372036854775808"},
      {"int64 -1 hex", [](nsACString& s) { s.AppendInt(int64_t(-1), 16); }, "ffffffffffffffff"},
      {"uint32 max hex", [](nsACString& s) { s.AppendInt(UINT32_MAX, 16); }, "ffffffff"},
      {"uint64 max", [](nsACString& s) { s.AppendInt(UINT64_MAX); }, "18446744073709551615"},
      {"float 1.5", [](nsACString& s) { s.AppendFloat(1.5); }, "1.5"},
      {"float 100", [](nsACString& s) { s.AppendFloat(100.0); }, "100"},
      {"float 0.1", [](nsACString& s) { s.AppendFloat(0.1); }, "0.1"},
      {"float -0.25", [](nsACString& s) { s.AppendFloat(-0.25); }, "-0.25"},
      {"float 1e21", [](nsACString& s) { s.AppendFloat(1e21); }, "1e+21"},
      {"float 1e-7", [](nsACString& s) { s.AppendFloat(1e-7); }, "1e-7"},
      {"float 1e-6", [](nsACString& s) { s.AppendFloat(0.000001); }, "0.000001"},
      {"float big", [](nsACString& s) { s.AppendFloat(123456789012.0); }, "123456789012"},
      {"float single", [](nsACString& s) { s.AppendFloat(0.1f); }, "0.1"},
      {"float NaN", [](nsACString& s) { s.AppendFloat(std::nan("")); }, "NaN"},
      {"float -inf", [](nsACString& s) { s.AppendFloat(-std::numeric_limits<double>::infinity()); },
       "-Infinity"},
  };
  for (const auto& c : cases) {
    nsCString s;
    c.append(s);
    EXPECT_EQ(s, c.expected) << c.what;
  }

  // The numbers read back as themselves.
  for (double d : {0.1, 1.0 / 3.0, 6.02214076e23, -1e-300}) {
    nsCString s;
    s.AppendFloat(d);
    nsresult rv = NS_OK;
    // Exact equality is intended: the printed text must carry enough digits to give back the very
    // same double, even for 1.0 / 3.0.
    EXPECT_EQ(s.ToDouble(&rv), d) << s;
    EXPECT_EQ(rv, NS_OK);
  }

  nsString w;
  w.AppendInt(-12);
  w.AppendFloat(2.5);
  // Numbers are appended with no separator, so "-12" followed by "2.5" reads "-122.5".
  EXPECT_TRUE(w.EqualsLiteral("-122.5"));
}

TEST(String, Printf) {
  nsCString s("n=");
  // AppendPrintf adds to the existing "n=" and does not replace it.
  s.AppendPrintf("%d-%s-%.2f", 5, "x", 1.25);
  EXPECT_EQ(s, "n=5-x-1.25");

  // Output longer than any fixed scratch buffer.
  std::string longArg(600, 'q');
  nsPrintfCString p("[%s]%05d", longArg.c_str(), 42);
  // 600 characters from the argument, two brackets, and "00042" padded to five digits: 607 in all.
  EXPECT_EQ(p.Length(), 600u + 2 + 5);
  EXPECT_TRUE(StringEndsWith(p, "]00042"_ns));
  EXPECT_EQ(p.First(), '[');
}

// ---------------------------------------------------------------------------
// UTF-8 / UTF-16
// ---------------------------------------------------------------------------

TEST(String, ValidUTF8RoundTrips) {
  // The rows sit on the edges where the encoded length changes, such as U+0080, U+0800 and
  // U+10000, and on both sides of the surrogate range.
  struct Case {
    const char* what;
    // Held as std::string so that the row with an embedded NUL keeps its full length of 3.
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII", "abc", u"abc"},
      {"ASCII edges", "\x01 ~\x7F", u"\x01 ~\x7F"},
      {"ASCII then not", "/a/b.wgt/\xC3\xA9", u"/a/b.wgt/\u00E9"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"2-byte", "\xC3\xA9", u"\u00E9"},
      {"2-byte min", "\xC2\x80", u"\u0080"},
      {"3-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"3-byte min", "\xE0\xA0\x80", u"\u0800"},
      {"below surrogates", "\xED\x9F\xBF", u"\uD7FF"},
      {"above surrogates", "\xEE\x80\x80", u"\uE000"},
      {"U+FFFF", "\xEF\xBF\xBF", u"\uFFFF"},
      {"4-byte", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"4-byte min", "\xF0\x90\x80\x80", u"\U00010000"},
      {"max code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"a\u00E9\u20AC\U0001F600z"},
  };
  for (const auto& c : cases) {
    const nsCString utf8 = Bytes(c.utf8);
    const nsString utf16 = Units(c.utf16);
    EXPECT_TRUE(IsUTF8(utf8)) << c.what;

    EXPECT_EQ(NS_ConvertUTF8toUTF16(utf8), utf16) << c.what;
    EXPECT_EQ(NS_ConvertUTF16toUTF8(utf16), utf8) << c.what;
    // The constructor from pointer and length must agree with the one taking a string object.
    EXPECT_EQ(NS_ConvertUTF8toUTF16(c.utf8.data(), uint32_t(c.utf8.size())), utf16) << c.what;

    nsString checked16;
    // The checked conversions also report validity, so for these inputs they must return true and
    // give the same text as the unchecked ones.
    EXPECT_TRUE(ConvertUTF8toUTF16Checked(utf8, checked16)) << c.what;
    EXPECT_EQ(checked16, utf16) << c.what;
    nsCString checked8;
    EXPECT_TRUE(ConvertUTF16toUTF8Checked(utf16, checked8)) << c.what;
    EXPECT_EQ(checked8, utf8) << c.what;

    // Copy replaces, Append accumulates.
    nsCString copied("junk");
    // The old contents "junk" must be gone afterwards, while the appending call below keeps the
    // "<" in front.
    CopyUTF16toUTF8(utf16, copied);
    EXPECT_EQ(copied, utf8) << c.what;
    nsString appended(u"<");
    AppendUTF8toUTF16(utf8, appended);
    EXPECT_EQ(appended, nsString(u"<") + utf16) << c.what;
  }

  // Surrogate pairs count as two UTF-16 units.
  EXPECT_EQ(NS_ConvertUTF8toUTF16("\xF0\x9F\x98\x80").Length(), 2u);
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits are 0x3D, so the high surrogate is 0xD800 +
  // 0x3D.
  EXPECT_EQ(NS_ConvertUTF8toUTF16("\xF0\x9F\x98\x80").First(), char16_t(0xD83D));
}

TEST(String, InvalidUTF8IsReplacedOrRejected) {
  const std::u16string R = u"\uFFFD";
  // One U+FFFD stands for the longest start of a sequence that could still have become valid: F0
  // 9F 98 gives one. Bytes that cannot continue are replaced one by one: ED A0 80 gives three,
  // since A0 may not follow ED. A broken sequence must not swallow the next character, so E2 C3 A9
  // gives one replacement and then U+00E9.
  struct Case {
    const char* what;
    // In the "lone continuation" row the literal is split before the "b", because a hex escape
    // takes in following hex digits and would read \x80b as one number.
    std::string utf8;
    std::u16string replaced;
  } cases[] = {
      {"overlong 2-byte", "\xC0\xAF", R + R},
      {"overlong 2-byte C1", "\xC1\xBF", R + R},
      {"overlong 3-byte", "\xE0\x80\xAF", R + R + R},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", R + R + R + R},
      {"lone continuation",
       "a\x80"
       "b",
       u"a" + R + u"b"},
      {"continuation run", "\x80\xBF", R + R},
      {"truncated 2-byte at end", "a\xC3", u"a" + R},
      {"truncated 3-byte before ASCII", "\xE2\x82z", R + u"z"},
      {"truncated 4-byte", "\xF0\x9F\x98", R},
      {"truncated then valid", "\xE2\xC3\xA9", R + u"\u00E9"},
      {"high surrogate", "\xED\xA0\x80", R + R + R},
      {"low surrogate", "\xED\xBF\xBF", R + R + R},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R},
      {"FF byte", "x\xFF", u"x" + R},
  };
  for (const auto& c : cases) {
    const nsCString utf8 = Bytes(c.utf8);
    EXPECT_FALSE(IsUTF8(utf8)) << c.what;
    EXPECT_EQ(NS_ConvertUTF8toUTF16(utf8), Units(c.replaced)) << c.what;

    // Starts with old text to show that a refused conversion empties the output and leaves neither
    // stale nor partial text behind.
    nsString out(u"stale");
    EXPECT_FALSE(ConvertUTF8toUTF16Checked(utf8, out)) << c.what;
    EXPECT_TRUE(out.IsEmpty()) << c.what;

    uint32_t count = 0;
    // The count is in UTF-16 units without the terminator. The buffer belongs to the test and is
    // freed at the end of the loop.
    char16_t* raw = UTF8ToNewUnicode(utf8, &count);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(count, c.replaced.size()) << c.what;
    EXPECT_EQ(std::u16string(raw, count), c.replaced) << c.what;
    NS_Free(raw);
  }
}

TEST(String, UnpairedSurrogatesAreReplacedOrRejected) {
  // The UTF-8 form of U+FFFD, the replacement character.
  const std::string R = "\xEF\xBF\xBD";
  // A high surrogate is valid only with a low one right after it. In "high then pair" the first is
  // replaced alone and the second still joins DE00 to give F0 9F 98 80. A reversed pair counts as
  // two separate errors.
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string replaced;
  } cases[] = {
      {"lone high at end", {u'a', char16_t(0xD800)}, "a" + R},
      {"lone low", {char16_t(0xDC00), u'b'}, R + "b"},
      {"high then ASCII", {char16_t(0xD83D), u'x'}, R + "x"},
      {"reversed pair", {char16_t(0xDE00), char16_t(0xD83D)}, R + R},
      {"high then pair",
       {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       R + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    const nsString utf16 = Units(c.utf16);
    EXPECT_EQ(NS_ConvertUTF16toUTF8(utf16), Bytes(c.replaced)) << c.what;

    nsCString out("stale");
    // Unlike the plain conversion above, which replaces bad units, the checked one refuses the
    // whole input and clears the output.
    EXPECT_FALSE(ConvertUTF16toUTF8Checked(utf16, out)) << c.what;
    EXPECT_TRUE(out.IsEmpty()) << c.what;

    uint32_t count = 0;
    // Follows the replacing behaviour, not the refusing one; the returned buffer has to be freed
    // here.
    char* raw = ToNewUTF8String(utf16, &count);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::string(raw, count), c.replaced) << c.what;
    NS_Free(raw);
  }
}

TEST(String, ASCIIAndLossyConversions) {
  EXPECT_TRUE(IsASCII("plain text"_ns));
  EXPECT_FALSE(IsASCII("caf\xC3\xA9"_ns));
  EXPECT_TRUE(IsASCII(u"plain"_ns));
  EXPECT_FALSE(IsASCII(u"caf\u00e9"_ns));

  nsString wide;
  CopyASCIItoUTF16("abc"_ns, wide);
  EXPECT_TRUE(wide.EqualsLiteral(u"abc"));
  AppendASCIItoUTF16("de", wide);
  EXPECT_TRUE(wide.EqualsLiteral("abcde"));

  // Latin-1 survives; anything wider becomes '?', never an unrelated ASCII
  // character (U+FF0F must not turn into '/').
  nsCString narrow("x");
  LossyCopyUTF16toASCII(u"a\u00e9\uff0f\U0001F600"_ns, narrow);
  // The accented letter fits in one byte and stays as E9. U+FF0F gives one '?', and U+1F600 gives
  // two because it is two UTF-16 units, which makes three.
  EXPECT_EQ(narrow, "a\xE9???");
  EXPECT_EQ(NS_LossyConvertUTF16toASCII(u"ok"), "ok");
  LossyAppendUTF16toASCII(u"!", narrow);
  EXPECT_EQ(narrow,
            "a\xE9???"
            "!");

  nsCString mixed("MiX\xC3\x80");
  nsCString lowered;
  // The form with two arguments writes to the second and leaves the source alone, so mixed is
  // still in its original case for the call below.
  ToLowerCase(mixed, lowered);
  // Only ASCII letters change case. The bytes C3 80 encode a capital letter and stay as they are;
  // changing single bytes there could break the UTF-8.
  EXPECT_EQ(lowered, "mix\xC3\x80");
  ToUpperCase(mixed);
  EXPECT_EQ(mixed, "MIX\xC3\x80");
  nsString w(u"\u00C0bC");
  ToLowerCase(w);
  EXPECT_TRUE(w.Equals(u"\u00C0bc"));
}

TEST(String, NSAllocResultsAreFreedWithNSFree) {
  char* c = ToNewCString("copy"_ns);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "copy");
  NS_Free(c);

  // This overload narrows with loss: U+00E9 becomes the single byte E9 and U+4E00 becomes '?'.
  char* lossy = ToNewCString(u"w\u00e9\u4e00"_ns);
  ASSERT_NE(lossy, nullptr);
  EXPECT_STREQ(lossy, "w\xE9?");
  NS_Free(lossy);

  uint32_t len = 0;
  char* utf8 = ToNewUTF8String(u"\u00e9\U0001F600"_ns, &len);
  ASSERT_NE(utf8, nullptr);
  // Two bytes for U+00E9 and four for U+1F600; the terminator is not counted.
  EXPECT_EQ(len, 6u);
  EXPECT_STREQ(utf8, "\xC3\xA9\xF0\x9F\x98\x80");
  NS_Free(utf8);

  char16_t* u = ToNewUnicode(u"uni"_ns);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(std::u16string(u), u"uni");
  NS_Free(u);

  char16_t* widened = ToNewUnicode("abc"_ns);
  ASSERT_NE(widened, nullptr);
  EXPECT_EQ(std::u16string(widened), u"abc");
  NS_Free(widened);

  uint32_t units = 0;
  char16_t* fromUtf8 = UTF8ToNewUnicode("\xF0\x9F\x98\x80!"_ns, &units);
  ASSERT_NE(fromUtf8, nullptr);
  // U+1F600 takes two units and "!" one, so index 3 is the terminator checked next.
  EXPECT_EQ(units, 3u);
  EXPECT_EQ(fromUtf8[3], char16_t(0));
  NS_Free(fromUtf8);

  // Empty input still yields a terminated buffer, not null.
  char* empty = ToNewCString(EmptyCString());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  NS_Free(empty);
}

// ---------------------------------------------------------------------------
// Literals, hashing
// ---------------------------------------------------------------------------

TEST(String, LiteralHelpers) {
  EXPECT_EQ(NS_LITERAL_CSTRING("abc").Length(), 3u);
  EXPECT_EQ(NS_LITERAL_CSTRING("abc"), "abc");
  EXPECT_TRUE(NS_LITERAL_STRING("abc").Equals(u"abc"));
  // Adjacent literals passed to the macro must act as one string, so a long text can be split over
  // lines.
  EXPECT_TRUE(NS_LITERAL_STRING("a"
                                "b")
                  .Equals(u"ab"));

  // These macros declare a local variable with the given name, which the checks below use like any
  // other string.
  NS_NAMED_LITERAL_CSTRING(named, "named");
  NS_NAMED_LITERAL_STRING(wideNamed, "wide");
  EXPECT_EQ(named, "named");
  EXPECT_TRUE(wideNamed.EqualsLiteral("wide"));

  // Literal lengths come from the array, so embedded NULs count.
  EXPECT_EQ("a\0b"_ns.Length(), 3u);
  EXPECT_EQ(nsLiteralCString("a\0b").Length(), 3u);
  const nsLiteralString w = u"\u00e9t\u00e9"_ns;
  EXPECT_EQ(w.Length(), 3u);
  EXPECT_EQ(w.First(), char16_t(0xe9));

  EXPECT_EQ(NS_ConvertASCIItoUTF16("abc"), nsString(u"abc"));
  // The count of 3 cuts the six-character source.
  EXPECT_EQ(NS_ConvertASCIItoUTF16("abcdef", 3), nsString(u"abc"));
  EXPECT_EQ(NS_ConvertASCIItoUTF16("xyz"_ns), nsString(u"xyz"));

  nsAutoString assigned;
  // A narrow literal is widened on assignment, and a UTF-16 literal can then be appended to the
  // same string.
  assigned.AssignLiteral("narrow into wide");
  EXPECT_TRUE(assigned.EqualsLiteral(u"narrow into wide"));
  assigned.AppendLiteral(u"\u00e9");
  EXPECT_EQ(assigned.Last(), char16_t(0xe9));
}

TEST(String, HashingKeysUnorderedMaps) {
  std::unordered_map<nsCString, int> narrow;
  narrow[nsCString("one")] = 1;
  // The literal has to be converted to the map's key type, and the lookup below finds the entry
  // with a key built separately.
  narrow["two"_ns] = 2;
  EXPECT_EQ(narrow.count(nsCString("one")), 1u);
  EXPECT_EQ(narrow.at(nsCString("two")), 2);
  EXPECT_EQ(narrow.count(nsCString("three")), 0u);

  std::unordered_map<nsString, int> wide;
  wide[nsString(u"\u00e9")] = 7;
  // The key is stored from a UTF-16 literal and looked up through a UTF-8 conversion, so the hash
  // must depend on the contents, not on how the string was made.
  EXPECT_EQ(wide.at(NS_ConvertUTF8toUTF16("\xC3\xA9")), 7);

  // Strings with equal contents must hash alike whichever class holds them, or a lookup through
  // another string type would miss.
  EXPECT_EQ(std::hash<nsCString>{}(nsCString("k")), std::hash<nsACString>{}("k"_ns));
  EXPECT_EQ(HashString(nsCString("k")), HashString(nsAutoCString("k")));

  std::vector<nsCString> sorted = {nsCString("b"), nsCString("a"), nsCString("c")};
  // Sorting uses the string's operator< and moves elements about, so the texts must survive being
  // moved or swapped.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted[0], "a");
  EXPECT_EQ(sorted[2], "c");
}

}  // namespace
