/*
 * Reads preference text in one forward pass and reports statements and errors through two
 * callbacks. ParsePrefs runs a Parser whose loop skips blanks, reads one statement by recursive
 * descent and hands it to the sink. The reading methods share the position and line counter. They
 * signal malformed input by throwing SyntaxError, which the loop catches so that it can report the
 * problem and go on.
 */
#include "prefs/PrefParser.h"

#include <cstdint>
#include <optional>

namespace vemto::prefs {

namespace {

// Writes one code point as one to four bytes: U+00E9 becomes C3 A9, and U+1F600 becomes F0 9F 98
// 80. Surrogate values are not checked here; the string reader must have combined or refused them.
void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Raised inside one statement; the parser catches it at the statement level.
struct SyntaxError {
  std::string reason;
  // Tells the loop that the statement was complete but for its ';', which changes where parsing
  // resumes.
  bool missingSemicolon = false;
};

// Keeps a view of the text and references to the callbacks, so these must outlive it; ParsePrefs
// uses it only as a temporary.
class Parser {
 public:
  Parser(std::string_view text, const PrefSink& onPref, const PrefErrorSink& onError)
      : mText(text), mOnPref(onPref), mOnError(onError) {
    if (mText.substr(0, 3) == "\xEF\xBB\xBF") mPos = 3;  // byte-order mark
  }

  void Run() {
    for (;;) {
      if (!SkipBlank()) return;
      if (mPos >= mText.size()) return;
      // Saved now because a statement may span several lines, and messages should name the first.
      int startLine = mLine;
      std::optional<ParsedPref> pref;
      try {
        pref = Statement();
      } catch (const SyntaxError& e) {
        mOnError(startLine, e.reason);
        // Without its ';' the statement ended where the next one begins, so
        // parsing resumes right there; otherwise the rest of the line goes.
        if (!e.missingSemicolon) SkipRestOfLine();
        // The loop always moves on: a missing ';' is noticed only after a statement's tokens were
        // consumed, and in the other cases the line's rest is skipped.
        continue;
      }
      pref->line = startLine;
      // Called outside the try block, so exceptions from the callback are not handled as syntax
      // errors.
      mOnPref(*pref);
    }
  }

 private:
  // Skips white space and comments; false (after reporting) on a comment
  // that never ends, since nothing after it can be read.
  bool SkipBlank() {
    while (mPos < mText.size()) {
      char c = mText[mPos];
      if (c == '\n') {
        ++mLine;
        ++mPos;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++mPos;
      } else if (c == '#' || (c == '/' && Peek(1) == '/')) {
        SkipRestOfLine();
      } else if (c == '/' && Peek(1) == '*') {
        int startLine = mLine;
        size_t end = mText.find("*/", mPos + 2);
        if (end == std::string_view::npos) {
          mOnError(startLine, "unterminated comment");
          mPos = mText.size();
          return false;
        }
        // The jump to the comment's end bypasses the newline branch above, so its lines are
        // counted here.
        for (size_t i = mPos; i < end; ++i)
          if (mText[i] == '\n') ++mLine;
        mPos = end + 2;
      } else {
        return true;
      }
    }
    return true;
  }

  void SkipInStatement() {
    // Turns an unterminated comment into an exception, so that the half-read statement is given
    // up.
    if (!SkipBlank()) throw SyntaxError{"unterminated comment"};
  }

  // Stops in front of the newline and leaves it to SkipBlank, which counts it.
  void SkipRestOfLine() {
    while (mPos < mText.size() && mText[mPos] != '\n') ++mPos;
  }

  char Peek(size_t ahead = 0) const {
    // Past the end this gives NUL, which matches none of the characters the grammar looks for, so
    // callers can look ahead freely.
    return mPos + ahead < mText.size() ? mText[mPos + ahead] : '\0';
  }

  bool AtEnd() const { return mPos >= mText.size(); }

  std::string Identifier() {
    size_t start = mPos;
    while (!AtEnd() && IsIdentChar(mText[mPos])) ++mPos;
    return std::string(mText.substr(start, mPos - start));
  }

  void Expect(char c, const char* what) {
    SkipInStatement();
    if (Peek() != c || AtEnd()) throw SyntaxError{std::string("expected ") + what};
    ++mPos;
  }

  ParsedPref Statement() {
    if (!IsIdentStart(Peek())) throw SyntaxError{"expected pref(...) or user_pref(...)"};
    std::string function = Identifier();
    ParsedPref pref;
    if (function == "pref" || function == "sticky_pref")
      pref.isDefault = true;
    else if (function == "user_pref")
      pref.isDefault = false;
    else
      throw SyntaxError{"unknown function '" + function + "'"};

    Expect('(', "'('");
    SkipInStatement();
    if (Peek() != '"') throw SyntaxError{"expected the preference name as a string"};
    pref.name = String();
    if (pref.name.empty()) throw SyntaxError{"empty preference name"};
    Expect(',', "','");
    SkipInStatement();
    pref.value = Value();
    Expect(')', "')'");
    SkipInStatement();
    // Blanks were already skipped, so for `pref("a", 1)` followed by `pref("b", 2);` the position
    // is at the second statement. The first is reported and dropped, the second still read.
    if (Peek() != ';' || AtEnd()) throw SyntaxError{"expected ';'", true};
    ++mPos;
    return pref;
  }

  // The first character decides the kind of value, and no branch needs to back up.
  PrefValue Value() {
    char c = Peek();
    if (c == '"') return String();
    if (c == '-' || c == '+' || (c >= '0' && c <= '9')) return Integer();
    if (IsIdentStart(c)) {
      std::string word = Identifier();
      if (word == "true") return true;
      if (word == "false") return false;
      throw SyntaxError{"unknown value '" + word + "'"};
    }
    throw SyntaxError{"expected a string, an integer, true or false"};
  }

  int32_t Integer() {
    bool negative = false;
    if (Peek() == '-' || Peek() == '+') negative = mText[mPos++] == '-';
    if (!(Peek() >= '0' && Peek() <= '9')) throw SyntaxError{"expected digits"};
    int64_t magnitude = 0;
    bool tooLarge = false;
    while (Peek() >= '0' && Peek() <= '9') {
      magnitude = magnitude * 10 + (mText[mPos++] - '0');
      // Stop growing once outside the range; keep consuming the digits.
      if (magnitude > int64_t(INT32_MAX) + 1) {
        tooLarge = true;
        magnitude = int64_t(INT32_MAX) + 2;
      }
    }
    // Refuses "12px" and "1.5" as a whole, where stopping after the digits would only complain
    // about a missing ')'.
    if (IsIdentChar(Peek()) || Peek() == '.') throw SyntaxError{"not an integer"};
    int64_t value = negative ? -magnitude : magnitude;
    // The sign matters here: 2147483648 is refused without a minus and accepted with one.
    if (tooLarge || value < INT32_MIN || value > INT32_MAX)
      throw SyntaxError{"integer out of 32-bit range"};
    return int32_t(value);
  }

  // Reads exactly four digits, so "00e9" gives 0xE9 and a fifth digit would be ordinary text.
  uint32_t HexQuad() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(Peek());
      if (d < 0) throw SyntaxError{"\\u needs four hex digits"};
      v = v * 16 + uint32_t(d);
      ++mPos;
    }
    return v;
  }

  // The opening quote is at mPos. Strings end on their line: a missing
  // closing quote must not swallow the lines after it.
  std::string String() {
    ++mPos;
    std::string out;
    for (;;) {
      if (AtEnd() || Peek() == '\n') throw SyntaxError{"unterminated string"};
      char c = mText[mPos++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (AtEnd()) throw SyntaxError{"unterminated string"};
      char e = mText[mPos++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\'':
          out += '\'';
          break;
        case '\\':
          out += '\\';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'x': {
          int hi = HexDigit(Peek()), lo = HexDigit(Peek(1));
          if (hi < 0 || lo < 0) throw SyntaxError{"\\x needs two hex digits"};
          mPos += 2;
          // The two digits name a code point and not a raw byte: "\xe9" adds the two bytes C3 A9.
          uint32_t cp = uint32_t(hi * 16 + lo);
          if (cp == 0) throw SyntaxError{"NUL character in string"};
          AppendUTF8(out, cp);
          break;
        }
        case 'u': {
          uint32_t cp = HexQuad();
          if (cp >= 0xDC00 && cp <= 0xDFFF) throw SyntaxError{"unpaired surrogate"};
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (Peek() != '\\' || Peek(1) != 'u') throw SyntaxError{"unpaired surrogate"};
            mPos += 2;
            uint32_t low = HexQuad();
            if (low < 0xDC00 || low > 0xDFFF) throw SyntaxError{"unpaired surrogate"};
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (cp == 0) throw SyntaxError{"NUL character in string"};
          AppendUTF8(out, cp);
          break;
        }
        default:
          // Unknown escapes are errors, so a path written with single backslashes is reported
          // instead of silently altered, unless its letters happen to form known escapes.
          throw SyntaxError{std::string("unknown escape \\") + e};
      }
    }
  }

  std::string_view mText;
  size_t mPos = 0;
  int mLine = 1;
  const PrefSink& mOnPref;
  const PrefErrorSink& mOnError;
};

}  // namespace

void ParsePrefs(std::string_view text, const PrefSink& onPref, const PrefErrorSink& onError) {
  // Runs synchronously: the callbacks have all been made by the time this returns.
  Parser(text, onPref, onError).Run();
}

}  // namespace vemto::prefs
