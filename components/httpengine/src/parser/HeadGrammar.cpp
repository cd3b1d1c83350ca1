#include "parser/HeadGrammar.h"

#include "parser/TokenChars.h"

namespace vemto::httpengine {
namespace {

bool IsUriChar(uint8_t b) { return b >= 0x21 && b <= 0x7e && b != '?' && b != '#'; }

bool IsTextChar(uint8_t b) { return (b >= 0x20 && b != 0x7f) || b == '\t'; }

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// The characters the grammar names as tokens of their own.
bool IsNamedLiteral(uint8_t b) {
  switch (b) {
    case ' ':
    case 'H':
    case 'T':
    case 'P':
    case '/':
    case '.':
    case ':':
    case '?':
    case '#':
      return true;
    default:
      return false;
  }
}

}  // namespace

void HeadGrammar::Reset() {
  mStep = Step::MethodStart;
  mPendingCR = false;
  mText.clear();
  mName.clear();
  mMessage.clear();
  mMajor = mMinor = 0;
  mBlankBeforeColon = false;
}

HeadGrammar::Progress HeadGrammar::State() const {
  if (mStep == Step::Accepted) return Progress::Accepted;
  if (mStep == Step::Refused) return Progress::Refused;
  return Progress::More;
}

HeadGrammar::Progress HeadGrammar::Feed(uint8_t byte) {
  if (State() != Progress::More) return State();
  if (mPendingCR) {
    mPendingCR = false;
    Dispatch(byte == '\n' ? Token{Kind::LineEnd, 0} : Token{Kind::LoneCR, '\r'});
    return State();
  }
  if (mStep == Step::ValueLineEnd || mStep == Step::ValueStartLineEnd) {
    if (byte == ' ' || byte == '\t') {
      // A folded line: its line break and first blank stand for one space.
      mText += ' ';
      mStep = Step::Value;
      return Progress::More;
    }
    EndHeader();  // `byte` begins the next line; the value may be empty
  }
  if (byte == '\r') {
    mPendingCR = true;
    return Progress::More;
  }
  Dispatch(Token{Kind::Byte, byte});
  return State();
}

size_t HeadGrammar::WordRun(const uint8_t* aBytes, size_t aCount) const {
  // None of the word characters is a CR, so no line end hides in a run.
  const auto runOf = [aBytes, aCount](auto inWord) {
    size_t run = 0;
    while (run < aCount && inWord(aBytes[run])) ++run;
    return run;
  };
  switch (mStep) {
    case Step::Method:
    case Step::HeaderName:
      return runOf([](uint8_t b) { return IsTokenChar(b); });
    case Step::Target:
    case Step::Query:
    case Step::Fragment:
      return runOf([](uint8_t b) { return IsUriChar(b); });
    case Step::Value:
      return runOf([](uint8_t b) { return IsTextChar(b); });
    default:
      return 0;
  }
}

size_t HeadGrammar::Feed(const uint8_t* aBytes, size_t aCount) {
  size_t taken = 0;
  while (taken < aCount && State() == Progress::More) {
    const size_t run = mPendingCR ? 0 : WordRun(aBytes + taken, aCount - taken);
    if (run) {
      // A fragment is not kept; every other word is.
      if (mStep != Step::Fragment) mText.append(reinterpret_cast<const char*>(aBytes + taken), run);
      taken += run;
      continue;
    }
    Feed(aBytes[taken++]);
  }
  return taken;
}

HeadGrammar::Progress HeadGrammar::Finish() {
  if (State() != Progress::More) return State();
  if (mPendingCR) {
    mPendingCR = false;
    Dispatch(Token{Kind::LoneCR, '\r'});
    return State();
  }
  if (mStep == Step::ValueLineEnd || mStep == Step::ValueStartLineEnd) EndHeader();
  Dispatch(Token{Kind::End, 0});
  return State();
}

void HeadGrammar::EndHeader() {
  mListener.OnHeader(mName, mText);
  mStep = Step::HeaderStart;
}

void HeadGrammar::Dispatch(Token token) {
  const bool isByte = token.kind == Kind::Byte;
  const uint8_t b = token.byte;
  switch (mStep) {
    case Step::MethodStart:
      // Empty lines before the request line (a client's stray CR LF after
      // an earlier body) are passed over.
      if (token.kind == Kind::LineEnd) return;
      if (!StartWord(isByte && IsTokenChar(b), b, Step::Method))
        Refuse(token, Mode::Token, {"TOKEN"});
      return;
    case Step::Method:
      if (!ContinueWord(isByte && IsTokenChar(b), b)) {
        mListener.OnMethod(mText);
        AfterMethod(token);
      }
      return;
    case Step::TargetStart:
      if (!StartWord(isByte && IsUriChar(b), b, Step::Target)) Refuse(token, Mode::Uri, {"URI"});
      return;
    case Step::Target:
      if (!ContinueWord(isByte && IsUriChar(b), b)) {
        mListener.OnTarget(mText);
        AfterTarget(token);
      }
      return;
    case Step::QueryStart:
      if (StartWord(isByte && IsUriChar(b), b, Step::Query)) return;
      if (isByte && (b == '#' || b == ' ')) {
        mListener.OnQuery({});
        AfterQuery(token);
      } else {
        Refuse(token, Mode::Uri, {"URI", "' '", "'#'"});
      }
      return;
    case Step::Query:
      if (!ContinueWord(isByte && IsUriChar(b), b)) {
        mListener.OnQuery(mText);
        AfterQuery(token);
      }
      return;
    case Step::FragmentStart:
      if (isByte && IsUriChar(b))
        mStep = Step::Fragment;  // the fragment is not kept
      else
        Refuse(token, Mode::Uri, {"URI"});
      return;
    case Step::Fragment:
      if (!(isByte && IsUriChar(b))) AfterFragment(token);
      return;
    case Step::VersionH:
      return Expect(token, 'H', Step::VersionT1);
    case Step::VersionT1:
      return Expect(token, 'T', Step::VersionT2);
    case Step::VersionT2:
      return Expect(token, 'T', Step::VersionP);
    case Step::VersionP:
      return Expect(token, 'P', Step::VersionSlash);
    case Step::VersionSlash:
      return Expect(token, '/', Step::VersionMajor);
    case Step::VersionMajor:
      if (isByte && IsDigit(b)) mMajor = b - '0';
      return ExpectDigit(token, Step::VersionDot);
    case Step::VersionDot:
      return Expect(token, '.', Step::VersionMinor);
    case Step::VersionMinor:
      if (isByte && IsDigit(b)) mMinor = b - '0';
      return ExpectDigit(token, Step::RequestLineEnd);
    case Step::RequestLineEnd:
      if (token.kind == Kind::LineEnd) {
        mListener.OnVersion(mMajor, mMinor);
        mStep = Step::HeaderStart;
      } else {
        Refuse(token, Mode::Initial, {"CRLF"});
      }
      return;
    case Step::HeaderStart:
      if (StartWord(isByte && IsTokenChar(b), b, Step::HeaderName)) return;
      if (token.kind == Kind::LineEnd) {
        mStep = Step::Accepted;
      } else {
        Refuse(token, Mode::Token, {"CRLF", "TOKEN"});
      }
      return;
    case Step::HeaderName:
      if (!ContinueWord(isByte && IsTokenChar(b), b)) {
        mName = mText;
        AfterHeaderName(token);
      }
      return;
    case Step::ValueStart:
      if (StartWord(isByte && IsTextChar(b), b, Step::Value)) return;
      if (token.kind == Kind::LineEnd) {
        mText.clear();
        mStep = Step::ValueStartLineEnd;
      } else {
        Refuse(token, Mode::Text, {"TEXT"});
      }
      return;
    case Step::Value:
      if (!ContinueWord(isByte && IsTextChar(b), b)) AfterValue(token);
      return;
    case Step::ValueStartLineEnd:
    case Step::ValueLineEnd:
    case Step::Accepted:
    case Step::Refused:
      return;  // Feed and Finish decide these before any dispatch
  }
}

bool HeadGrammar::StartWord(bool inWord, uint8_t b, Step next) {
  if (!inWord) return false;
  mText.assign(1, char(b));
  mStep = next;
  return true;
}

bool HeadGrammar::ContinueWord(bool inWord, uint8_t b) {
  if (inWord) mText += char(b);
  return inWord;
}

void HeadGrammar::AfterMethod(Token token) { Expect(token, ' ', Step::TargetStart); }

void HeadGrammar::AfterTarget(Token token) {
  if (token.kind == Kind::Byte) {
    if (token.byte == '?') {
      mStep = Step::QueryStart;
      return;
    }
    if (token.byte == '#') {
      mListener.OnFragment();
      mStep = Step::FragmentStart;
      return;
    }
    if (token.byte == ' ') {
      mStep = Step::VersionH;
      return;
    }
  }
  Refuse(token, Mode::Uri, {"' '", "'?'", "'#'"});
}

void HeadGrammar::AfterQuery(Token token) {
  if (token.kind == Kind::Byte && token.byte == '#') {
    mListener.OnFragment();
    mStep = Step::FragmentStart;
    return;
  }
  if (token.kind == Kind::Byte && token.byte == ' ') {
    mStep = Step::VersionH;
    return;
  }
  Refuse(token, Mode::Uri, {"' '", "'#'"});
}

void HeadGrammar::AfterFragment(Token token) { Expect(token, ' ', Step::VersionH); }

void HeadGrammar::AfterHeaderName(Token token) {
  if (token.kind == Kind::Byte && (token.byte == ' ' || token.byte == '\t'))
    mBlankBeforeColon = true;
  Expect(token, ':', Step::ValueStart);
}

void HeadGrammar::AfterValue(Token token) {
  if (token.kind == Kind::LineEnd)
    mStep = Step::ValueLineEnd;
  else
    Refuse(token, Mode::Initial, {"CRLF"});
}

void HeadGrammar::Expect(Token token, char literal, Step next) {
  if (token.kind == Kind::Byte && token.byte == uint8_t(literal)) {
    mStep = next;
    if (next == Step::ValueStart) mText.clear();
    return;
  }
  const char quoted[] = {'\'', literal, '\'', '\0'};
  Refuse(token, Mode::Initial, {quoted});
}

void HeadGrammar::ExpectDigit(Token token, Step next) {
  if (token.kind == Kind::Byte && IsDigit(token.byte))
    mStep = next;
  else
    Refuse(token, Mode::Digit, {"DIGIT"});
}

void HeadGrammar::Refuse(Token token, Mode mode, std::initializer_list<const char*> expected) {
  std::string unexpected;
  switch (token.kind) {
    case Kind::End:
      unexpected = "$end";
      break;
    case Kind::LineEnd:
      unexpected = "CRLF";
      break;
    case Kind::LoneCR:
      unexpected = "$undefined";
      break;
    case Kind::Byte: {
      const uint8_t b = token.byte;
      if (mode == Mode::Token && IsTokenChar(b))
        unexpected = "TOKEN";
      else if (mode == Mode::Uri && IsUriChar(b))
        unexpected = "URI";
      else if (mode == Mode::Text && IsTextChar(b))
        unexpected = "TEXT";
      else if (mode == Mode::Digit && IsDigit(b))
        unexpected = "DIGIT";
      else if (IsNamedLiteral(b))
        unexpected = {'\'', char(b), '\''};
      else
        unexpected = "$undefined";
      break;
    }
  }
  mMessage = "syntax error, unexpected " + unexpected;
  const char* separator = ", expecting ";
  for (const char* name : expected) {
    mMessage += separator;
    mMessage += name;
    separator = " or ";
  }
  mStep = Step::Refused;
}

}  // namespace vemto::httpengine
