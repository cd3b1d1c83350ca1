// The grammar of a request head, fed one byte at a time:
//
//   head        = *( CRLF ) request-line *( header-line ) CRLF
//   request-line = TOKEN SP URI [ "?" [ URI ] ] [ "#" URI ] SP
//                  "HTTP/" DIGIT "." DIGIT CRLF
//   header-line = TOKEN ":" TEXT CRLF
//
// TOKEN is one or more of the letters, digits and !#$%&'*+-.^_`|~; URI one or
// more bytes 0x21-0x7E other than '?' and '#'; TEXT zero or more bytes other
// than the control characters (0x00-0x1F, 0x7F) apart from the tab, in which a
// CR LF followed by a space or a tab (a folded line) continues the value.
// Nothing else is accepted: no space before the colon, no bare LF or CR.
//
// The grammar never asks for a byte past the LF of the empty line that ends
// the head, so what follows (the body) stays in the stream. Refusals carry a
// message in the usual parser-generator form ("syntax error, unexpected
// ' ', expecting ':'").
#ifndef HTTPENGINE_PARSER_HEADGRAMMAR_H
#define HTTPENGINE_PARSER_HEADGRAMMAR_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vemto::httpengine {

// What the grammar has recognised, in the order of the head.
class HeadGrammarListener {
 public:
  virtual void OnMethod(std::string_view method) = 0;
  // The request target up to its query or fragment, as received.
  virtual void OnTarget(std::string_view target) = 0;
  // A "?" and what follows it up to the fragment (possibly nothing).
  virtual void OnQuery(std::string_view query) = 0;
  // A "#" after the target or its query: a fragment, which the grammar
  // reads past and the listener judges.
  virtual void OnFragment() = 0;
  // The digits of "HTTP/major.minor".
  virtual void OnVersion(int major, int minor) = 0;
  // One header line: the name as received, the value with each folded line
  // break as one space (surrounding spaces not yet removed).
  virtual void OnHeader(std::string_view name, std::string_view value) = 0;

 protected:
  ~HeadGrammarListener() = default;
};

class HeadGrammar {
 public:
  enum class Progress { More, Accepted, Refused };

  explicit HeadGrammar(HeadGrammarListener& listener) : mListener(listener) {}

  // Starts again at the request line.
  void Reset();
  Progress Feed(uint8_t byte);
  // The same as feeding the bytes one by one, stopping where the head is
  // accepted or refused: how many bytes were taken (never one past the head).
  size_t Feed(const uint8_t* bytes, size_t count);
  // The input has ended: Refused unless the head was complete.
  Progress Finish();

  Progress State() const;
  // Why the head was refused; empty otherwise.
  const std::string& Message() const { return mMessage; }
  // The head was refused for blanks between a header name and its colon,
  // which a server answers (400) instead of dropping the connection: such a
  // line is read differently by different servers.
  bool BlankBeforeColon() const { return mBlankBeforeColon; }

 private:
  enum class Step {
    MethodStart,
    Method,
    TargetStart,
    Target,
    QueryStart,
    Query,
    FragmentStart,
    Fragment,
    VersionH,
    VersionT1,
    VersionT2,
    VersionP,
    VersionSlash,
    VersionMajor,
    VersionDot,
    VersionMinor,
    RequestLineEnd,
    HeaderStart,
    HeaderName,
    ValueStart,
    ValueStartLineEnd,  // CR LF right after the colon: only a fold may follow
    Value,
    ValueLineEnd,  // CR LF after some value: a fold, or the next line
    Accepted,
    Refused,
  };

  // What the scanner hands the grammar: a byte, or one of these.
  enum class Kind { Byte, LineEnd, LoneCR, End };
  struct Token {
    Kind kind;
    uint8_t byte;
  };

  // Which tokens a byte may start at a step (the scanner's mode there).
  enum class Mode { Initial, Token, Uri, Text, Digit };

  void Dispatch(Token token);
  // How many bytes from `bytes` on continue the word being read at this
  // step (0 outside a word): they only append to it.
  size_t WordRun(const uint8_t* bytes, size_t count) const;
  // Past the end of a TOKEN, URI or TEXT: the token that ended it is seen
  // again in the mode that follows.
  void AfterMethod(Token token);
  void AfterTarget(Token token);
  void AfterQuery(Token token);
  void AfterFragment(Token token);
  void AfterHeaderName(Token token);
  void AfterValue(Token token);
  // A word's first byte when inWord: kept, and `next` (the word's own
  // step) follows; false otherwise. A further byte: appended when inWord;
  // false at the word's end.
  bool StartWord(bool inWord, uint8_t b, Step next);
  bool ContinueWord(bool inWord, uint8_t b);
  void Expect(Token token, char literal, Step next);
  void ExpectDigit(Token token, Step next);
  void EndHeader();
  void Refuse(Token token, Mode mode, std::initializer_list<const char*> expected);

  HeadGrammarListener& mListener;
  Step mStep = Step::MethodStart;
  bool mPendingCR = false;
  std::string mText;  // the token being read
  std::string mName;  // the header name whose value is being read
  std::string mMessage;
  int mMajor = 0;
  int mMinor = 0;
  bool mBlankBeforeColon = false;
};

}  // namespace vemto::httpengine

#endif
